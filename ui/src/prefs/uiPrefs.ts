// Interface preferences that belong to no panel. One record in local storage, read once per page;
// writes go to memory first and notify this page's subscribers.

export const UI_PREFS_KEY = "ht.uiPrefs.v1";

export type PnlWidgetPos = "titlebar" | "ladder-top" | "ladder-bottom";
export type ToastCorner = "bottom-right" | "bottom-left" | "top-right" | "top-left";

export interface UiPrefs {
  clock: boolean;
  clockTz: string;
  pnlWidget: boolean;
  pnlWidgetPos: PnlWidgetPos;
  toastCorner: ToastCorner;
  toastSeconds: number;
  alwaysOnTop: boolean;
  autoCheckUpdates: boolean;
  telegramTradeNotify: boolean;
  textScale: number;
  showRisk: boolean;
  showFeedDot: boolean;
  showBalance: boolean;
  showTags: boolean;
  tagPnl: boolean;
  trailStyle: "bracket" | "arrow";
  trailWave: boolean;
  chartTrailArrows: boolean;
  entrySize: boolean;
  pnlTint: number;
  silentAuto: boolean;
}

export const DEFAULT_UI_PREFS: Readonly<UiPrefs> = Object.freeze({
  clock: false,
  clockTz: "UTC",
  pnlWidget: true,
  pnlWidgetPos: "titlebar",
  toastCorner: "bottom-right",
  toastSeconds: 4,
  alwaysOnTop: false,
  autoCheckUpdates: true,
  telegramTradeNotify: false,
  textScale: 100,
  showRisk: true,
  showFeedDot: true,
  showBalance: true,
  showTags: true,
  tagPnl: true,
  trailStyle: "bracket",
  trailWave: true,
  chartTrailArrows: true,
  entrySize: true,
  pnlTint: 60,
  silentAuto: true,
});

export const CLOCK_TZS: readonly string[] = [
  "local",
  "UTC",
  ...Array.from({ length: 14 }, (_, i) => `UTC+${i + 1}`),
  ...Array.from({ length: 12 }, (_, i) => `UTC-${i + 1}`),
];

function clampTextScale(v: unknown): number {
  const n = Number(v);
  return Number.isFinite(n) ? Math.min(130, Math.max(90, n)) : 100;
}

// Each stored field is laid over its default only when it has the default's type, so that a
// value written by an older or foreign build can never break a reader.
export function parseUiPrefs(text: string | null): UiPrefs {
  const out: UiPrefs = { ...DEFAULT_UI_PREFS };
  if (text === null || text === "") return out;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return out;
  }
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return out;
  const target = out as unknown as Record<string, unknown>;
  for (const [key, value] of Object.entries(raw as Record<string, unknown>)) {
    if (key === "textScale") continue;
    const fallback = (DEFAULT_UI_PREFS as unknown as Record<string, unknown>)[key];
    if (fallback !== undefined && typeof value === typeof fallback) target[key] = value;
  }
  if (!["titlebar", "ladder-top", "ladder-bottom"].includes(out.pnlWidgetPos)) {
    out.pnlWidgetPos = DEFAULT_UI_PREFS.pnlWidgetPos;
  }
  if (!["bottom-right", "bottom-left", "top-right", "top-left"].includes(out.toastCorner)) {
    out.toastCorner = DEFAULT_UI_PREFS.toastCorner;
  }
  if (out.trailStyle !== "bracket" && out.trailStyle !== "arrow") {
    out.trailStyle = DEFAULT_UI_PREFS.trailStyle;
  }
  if (!Number.isFinite(out.toastSeconds)) out.toastSeconds = DEFAULT_UI_PREFS.toastSeconds;
  if (!Number.isFinite(out.pnlTint)) out.pnlTint = DEFAULT_UI_PREFS.pnlTint;
  out.textScale = clampTextScale((raw as Record<string, unknown>).textScale ?? 100);
  return out;
}

function load(): UiPrefs {
  try {
    return parseUiPrefs(localStorage.getItem(UI_PREFS_KEY));
  } catch {
    return { ...DEFAULT_UI_PREFS };
  }
}

let prefs: UiPrefs = load();
const listeners = new Set<() => void>();

export function getUiPrefs(): UiPrefs {
  return prefs;
}

export function setUiPref<K extends keyof UiPrefs>(key: K, value: UiPrefs[K]): void {
  const next = { ...prefs, [key]: key === "textScale" ? clampTextScale(value) : value };
  prefs = next;
  try {
    localStorage.setItem(UI_PREFS_KEY, JSON.stringify(next));
  } catch {
    // The value holds in memory for this page.
  }
  for (const l of [...listeners]) l();
}

export function subscribeUiPrefs(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function two(n: number): string {
  return String(n).padStart(2, "0");
}

function utcText(d: Date): string {
  return `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())}`;
}

function localText(d: Date): string {
  return d.toLocaleTimeString("en-GB", { hour12: false });
}

/** The time of a clock zone as 24-hour "hh:mm:ss". */
export function clockText(zone: string, at: Date | number = Date.now()): string {
  const d = new Date(at);
  if (zone === "" || zone === "local") return localText(d);
  if (zone === "UTC") return utcText(d);
  const offset = /^UTC([+-])(\d{1,2})$/.exec(zone);
  if (offset) {
    const hours = Number(offset[2]) * (offset[1] === "-" ? -1 : 1);
    return utcText(new Date(d.getTime() + hours * 3_600_000));
  }
  try {
    return d.toLocaleTimeString("en-GB", { hour12: false, timeZone: zone });
  } catch {
    return localText(d);
  }
}
