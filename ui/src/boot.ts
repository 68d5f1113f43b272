// What every window does before it renders its root view: appearance before the first paint,
// the page-wide handlers, and the language on the very first start.

import { installTooltips, langIsUnset, setLang, getLang } from "@halvern/ui";
import { initAppearance } from "./prefs/appearance";
import { invoke } from "./shared/ipc";
import { startRefreshRateMeasurement } from "./shared/perf";
import { startFeedHealth } from "./market/feedHealth/feedHealth";
import { watchPresses } from "./shared/pressGate";

/** Keys whose change in another window reloads this one: the language, and an applied cloud
 *  pull. Texts are read at render and module load, not subscribed. */
const RELOAD_KEYS = new Set(["hr_lang", "hsync.applied"]);

const TEXT_FIELDS = 'input, textarea, [contenteditable="true"]';

/** How long the first start waits for the installer's language before showing English. */
const LANGUAGE_WAIT_MS = 3000;

export interface BootHooks {
  reload: () => void;
}

const defaultHooks: BootHooks = { reload: () => window.location.reload() };

export function installPageHandlers(hooks: BootHooks = defaultHooks): void {
  installTooltips();
  // Before any popup listens: the press that closes one must be seen while it is still open.
  watchPresses();
  window.addEventListener("storage", (e) => {
    if (e.key !== null && RELOAD_KEYS.has(e.key)) hooks.reload();
  });
  window.addEventListener("error", (e) => {
    console.error("[window.error]", e.error ?? e.message);
  });
  window.addEventListener("unhandledrejection", (e) => {
    console.error("[unhandledrejection]", e.reason);
  });
  // The web view's own menu stays only where text can be copied and pasted; the interface's own
  // context menus run their handlers before this one.
  document.addEventListener("contextmenu", (e) => {
    const target = e.target instanceof Element ? e.target : null;
    if (!target?.closest(TEXT_FIELDS)) e.preventDefault();
  });
}

/** On the first start, asks the core for the installer's language. Resolves true when the page
 *  is about to reload into Russian. */
export async function settleFirstLanguage(hooks: BootHooks = defaultHooks): Promise<boolean> {
  if (!langIsUnset()) return false;
  const answer = invoke<unknown>("installer_language").then(
    (lang) => {
      if (lang === "ru") {
        setLang("ru");
        hooks.reload();
        return true;
      }
      if (lang === "en") setLang("en");
      return false;
    },
    // No answer: nothing is stored and the question is asked again at the next start.
    () => false,
  );
  const waited = new Promise<boolean>((resolve) =>
    setTimeout(() => resolve(false), LANGUAGE_WAIT_MS),
  );
  return Promise.race([answer, waited]);
}

/** Every step before the root view renders. Resolves false when the page is reloading. */
export async function boot(hooks: BootHooks = defaultHooks): Promise<boolean> {
  initAppearance();
  installPageHandlers(hooks);
  startRefreshRateMeasurement();
  startFeedHealth();
  const reloading = await settleFirstLanguage(hooks);
  document.documentElement.lang = getLang();
  return !reloading;
}
