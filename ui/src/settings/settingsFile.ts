// The preferences of the interface as one document: every local-storage key whose name marks it
// as a preference, less caches and per-machine state. The same bundle is the exported file and a
// saved profile; the key rule alone also serves the cloud sync.

import { isThemeId } from "@halvern/tokens";
import { LAYOUT_KEY } from "./window/settingsLayout";

export const SETTINGS_FILE_KIND = "halvern-terminal-settings";
export const SETTINGS_FILE_VERSION = 1;
export const PROFILES_KEY = "ht.settings.profiles.v1";

const PREFIXES = ["ht.", "halvern-terminal-"];
// Rolling volume profiles, this machine's profit and loss of the day, the last symbol, the symbol
// tabs, and the signal server's settings with its shared secret.
const EXCLUDED = [
  "ht.vprofile.",
  "ht.sessionStats",
  "ht.lastSymbol",
  "ht.symbolTabs",
  "ht.signalServer",
];

export function isSettingsKey(key: string): boolean {
  return PREFIXES.some((p) => key.startsWith(p)) && !EXCLUDED.some((p) => key.startsWith(p));
}

/** What a bundle carries: the settings keys less the profile list, so that loading an older
 *  profile or file never erases the profiles saved since. */
export function isBundleKey(key: string): boolean {
  return isSettingsKey(key) && key !== PROFILES_KEY;
}

export interface SettingsBundle {
  kind: typeof SETTINGS_FILE_KIND;
  version: number;
  exportedAt: string;
  entries: Record<string, string>;
}

export function buildSettingsBundle(now: Date = new Date()): SettingsBundle {
  const entries: Record<string, string> = {};
  try {
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      if (key === null || !isBundleKey(key)) continue;
      const value = localStorage.getItem(key);
      if (value !== null) entries[key] = value;
    }
  } catch {
    // Blocked storage: a bundle with no entries.
  }
  return {
    kind: SETTINGS_FILE_KIND,
    version: SETTINGS_FILE_VERSION,
    exportedAt: now.toISOString(),
    entries,
  };
}

export function settingsFileName(now: Date = new Date()): string {
  return `halvern-terminal-settings-${now.toISOString().slice(0, 10)}.json`;
}

/** Offers the current bundle as a download. */
export function exportSettingsFile(now: Date = new Date()): void {
  const text = JSON.stringify(buildSettingsBundle(now), null, 2);
  const url = URL.createObjectURL(new Blob([text], { type: "application/json" }));
  const a = document.createElement("a");
  a.href = url;
  a.download = settingsFileName(now);
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

export type ParseResult = { ok: true; bundle: SettingsBundle } | { ok: false; error: string };

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

export function parseSettingsBundle(text: string): ParseResult {
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return { ok: false, error: "not a JSON file" };
  }
  if (!isObject(raw) || raw.kind !== SETTINGS_FILE_KIND) {
    return { ok: false, error: "not a Halvern Terminal settings file" };
  }
  if (typeof raw.version !== "number" || raw.version > SETTINGS_FILE_VERSION) {
    return { ok: false, error: `unsupported version ${String(raw.version)}` };
  }
  if (!isObject(raw.entries)) return { ok: false, error: "no settings in the file" };
  return {
    ok: true,
    bundle: {
      kind: SETTINGS_FILE_KIND,
      version: raw.version,
      exportedAt: typeof raw.exportedAt === "string" ? raw.exportedAt : "",
      entries: raw.entries as Record<string, string>,
    },
  };
}

const jsonObject = (text: string): boolean => {
  try {
    return isObject(JSON.parse(text));
  } catch {
    return false;
  }
};

const jsonArray = (text: string): boolean => {
  try {
    return Array.isArray(JSON.parse(text));
  } catch {
    return false;
  }
};

// What each store's reader accepts; a value it would refuse is never written, so an import can
// not leave a store to fall back to its defaults silently. Keys not listed are written as they are.
const READERS: Readonly<Record<string, (text: string) => boolean>> = {
  "ht.panelSettings.v1": jsonObject,
  "ht.uiPrefs.v1": jsonObject,
  "ht.sounds.v2": jsonObject,
  "ht.alertStyle.v1": jsonObject,
  "ht.slBasis": jsonObject,
  "ht.perf.v2": jsonObject,
  "ht.design.v1": jsonObject,
  "ht.windowTitles.v1": jsonObject,
  "ht.settings.show": jsonObject,
  "ht.settings.favourites.v1": jsonArray,
  [LAYOUT_KEY]: (text) => {
    try {
      const raw: unknown = JSON.parse(text);
      return isObject(raw) && isObject(raw.sections);
    } catch {
      return false;
    }
  },
  "ht.theme": (text) => isThemeId(text),
  "ht.defaultLeverage": (text) => Number.isFinite(Number(text)) && Number(text) >= 1,
  "ht.tradeGuardEnabled": (text) => text === "0" || text === "1",
};

export interface ImportResult {
  /** Keys written. */
  written: number;
  /** Keys whose value their store would refuse, left as they were. */
  refused: string[];
}

export type ImportOutcome = { ok: true; result: ImportResult } | { ok: false; error: string };

export function importBundle(bundle: SettingsBundle): ImportResult {
  const result: ImportResult = { written: 0, refused: [] };
  for (const [key, value] of Object.entries(bundle.entries)) {
    if (!isBundleKey(key) || typeof value !== "string") continue;
    const reader = READERS[key];
    if (reader && !reader(value)) {
      result.refused.push(key);
      continue;
    }
    try {
      localStorage.setItem(key, value);
      result.written += 1;
    } catch {
      // Out of room for this key: the rest go on.
    }
  }
  return result;
}

export function importSettingsFile(text: string): ImportOutcome {
  const parsed = parseSettingsBundle(text);
  if (!parsed.ok) return parsed;
  return { ok: true, result: importBundle(parsed.bundle) };
}

// ---- Profiles ----

export function loadProfiles(): Record<string, string> {
  try {
    const raw: unknown = JSON.parse(localStorage.getItem(PROFILES_KEY) ?? "{}");
    if (!isObject(raw)) return {};
    const out: Record<string, string> = {};
    for (const [name, text] of Object.entries(raw)) if (typeof text === "string") out[name] = text;
    return out;
  } catch {
    return {};
  }
}

function saveProfiles(profiles: Record<string, string>): void {
  try {
    localStorage.setItem(PROFILES_KEY, JSON.stringify(profiles));
  } catch {
    // A failed write is ignored; the list stays as it was.
  }
}

/** Stores the current bundle under the trimmed name, replacing one of the same name. */
export function saveProfile(name: string): string | null {
  const trimmed = name.trim();
  if (trimmed === "") return null;
  saveProfiles({ ...loadProfiles(), [trimmed]: JSON.stringify(buildSettingsBundle()) });
  return trimmed;
}

export function deleteProfile(name: string): void {
  const next = loadProfiles();
  delete next[name];
  saveProfiles(next);
}

export function loadProfile(name: string): ImportOutcome {
  const text = loadProfiles()[name];
  if (text === undefined) return { ok: false, error: "no settings in the file" };
  return importSettingsFile(text);
}
