// Translation by English source text. The English text is the key; the Russian table supplies the
// other language, and a text it lacks shows in English, so nothing is ever blank.

import { getLang } from "./lang";

export type TrVars = Readonly<Record<string, string | number>>;

interface Template {
  matcher: RegExp;
  names: string[];
  value: string;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

const PLACEHOLDER = /\{(\w+)\}/g;

function buildTemplates(table: Readonly<Record<string, string>>): Template[] {
  const list: Template[] = [];
  for (const [key, value] of Object.entries(table)) {
    if (!key.includes("{")) continue;
    const names: string[] = [];
    let pattern = "";
    let last = 0;
    for (const m of key.matchAll(PLACEHOLDER)) {
      pattern += escapeRegExp(key.slice(last, m.index)) + "([\\s\\S]+?)";
      names.push(m[1] as string);
      last = (m.index ?? 0) + m[0].length;
    }
    if (names.length === 0) continue;
    pattern += escapeRegExp(key.slice(last));
    list.push({ matcher: new RegExp(`^${pattern}$`), names, value });
  }
  return list;
}

/** Translates finished messages (from the core or the service) through the first template of a
 *  table that matches them whole; the templates are built on first use. */
export function templateMatcher(
  table: Readonly<Record<string, string>>,
): (text: string) => string | null {
  let templates: Template[] | null = null;
  return (text) => {
    templates ??= buildTemplates(table);
    for (const t of templates) {
      const m = t.matcher.exec(text);
      if (!m) continue;
      let out = t.value;
      t.names.forEach((name, i) => {
        out = out.split(`{${name}}`).join(m[i + 1] as string);
      });
      return out;
    }
    return null;
  };
}

// The Russian table is a quarter of the pages' script, so a page loads it only in Russian: asked
// for as this module runs, while the rest of the script still loads, and put in place by
// loadTranslations before the first render. A change of language reloads every window, so a page
// that starts in English never needs it.
type Table = Readonly<Record<string, string>>;
const fetchRussian = (): Promise<{ default: Table }> => import("./i18n.ru.json");
let russian = getLang() === "ru" ? fetchRussian() : null;
let RU: Table = {};
let matchTemplate = templateMatcher(RU);

/** Puts the table of the page's language in place; a window awaits it before its first render.
 *  A table that cannot be read leaves the texts in English, which beats a blank window. */
export async function loadTranslations(): Promise<void> {
  if (getLang() !== "ru") return;
  russian ??= fetchRussian();
  try {
    RU = (await russian).default;
  } catch {
    russian = null;
    return;
  }
  matchTemplate = templateMatcher(RU);
}

function fill(text: string, vars: TrVars): string {
  let out = text;
  for (const [name, value] of Object.entries(vars)) {
    out = out.split(`{${name}}`).join(String(value));
  }
  return out;
}

export function tr(en: string, vars?: TrVars): string {
  let out = en;
  if (getLang() === "ru") {
    const hit = RU[en];
    if (hit !== undefined) out = hit;
    else if (vars === undefined) out = matchTemplate(en) ?? en;
  }
  return vars === undefined ? out : fill(out, vars);
}

/** For data that carries its own Russian text (settings definitions). */
export function pick(en: string, ru?: string): string {
  if (getLang() !== "ru") return en;
  return ru !== undefined && ru !== "" ? ru : tr(en);
}

const SENTENCE_BREAK = /(?<=[.!?])\s+(?=[A-Z0-9$(])/;

/** Free text built from fixed sentences: translated whole when it is a key, else sentence by
 *  sentence. */
export function trText(text: string | null | undefined): string {
  if (text === null || text === undefined) return "";
  if (getLang() !== "ru") return text;
  const whole = tr(text);
  if (whole !== text) return whole;
  return text
    .split(SENTENCE_BREAK)
    .map((s) => tr(s))
    .join(" ");
}
