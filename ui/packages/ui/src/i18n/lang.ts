// The interface language, shared by every window through one local-storage key. Texts are read
// at render and at module load rather than subscribed, so a switch reloads the windows (the boot
// does that); this store only keeps the current page in step.

import { useSyncExternalStore } from "react";

export type Lang = "en" | "ru";

export const LANG_KEY = "hr_lang";

function isLang(value: unknown): value is Lang {
  return value === "en" || value === "ru";
}

function readStored(): Lang | null {
  try {
    const value = localStorage.getItem(LANG_KEY);
    return isLang(value) ? value : null;
  } catch {
    return null;
  }
}

let current: Lang = readStored() ?? "en";
const listeners = new Set<() => void>();

function notify(): void {
  for (const listener of [...listeners]) listener();
}

if (typeof window !== "undefined") {
  window.addEventListener("storage", (e) => {
    if (e.key !== LANG_KEY || !isLang(e.newValue) || e.newValue === current) return;
    current = e.newValue;
    notify();
  });
}

export function getLang(): Lang {
  return current;
}

/** True while no language has been chosen yet: the first start of the program. */
export function langIsUnset(): boolean {
  return readStored() === null;
}

export function setLang(lang: Lang): void {
  if (!isLang(lang)) return;
  try {
    localStorage.setItem(LANG_KEY, lang);
  } catch {
    // The choice then holds for this page only.
  }
  if (lang === current) return;
  current = lang;
  document.documentElement.lang = lang;
  notify();
}

export function subscribeLang(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useLang(): Lang {
  return useSyncExternalStore(subscribeLang, getLang);
}
