// The colour theme, the per-token design overrides and the paint step that turns theme,
// overrides and text size into style variables on the root element. Every window paints before
// its first render, so no window flashes in other colours.

import {
  DEFAULT_THEME,
  isThemeId,
  refreshTheme,
  themeDef,
  themeVars,
  type ThemeId,
} from "@halvern/tokens";
import { getUiPrefs, subscribeUiPrefs } from "./uiPrefs";

export const THEME_KEY = "ht.theme";
export const THEME_MIGRATED_KEY = "ht.theme.graphite-migrated";
export const DESIGN_KEY = "ht.design.v1";

// ---- Theme ----

const themeListeners = new Set<() => void>();

/** The stored theme; the first call ever moves an old "dark" default to the new default. */
export function getTheme(): ThemeId {
  try {
    if (localStorage.getItem(THEME_MIGRATED_KEY) === null) {
      localStorage.setItem(THEME_MIGRATED_KEY, "1");
      if (localStorage.getItem(THEME_KEY) === "dark")
        localStorage.setItem(THEME_KEY, DEFAULT_THEME);
    }
    const stored = localStorage.getItem(THEME_KEY);
    return isThemeId(stored) ? stored : DEFAULT_THEME;
  } catch {
    return DEFAULT_THEME;
  }
}

export function applyTheme(id: ThemeId): void {
  try {
    localStorage.setItem(THEME_KEY, id);
  } catch {
    // Painted for this page all the same.
  }
  document.documentElement.setAttribute("data-theme", themeDef(id).base);
  paint(id);
  for (const l of [...themeListeners]) l();
}

export function subscribeTheme(listener: () => void): () => void {
  themeListeners.add(listener);
  return () => themeListeners.delete(listener);
}

// ---- Design overrides ----

export type DesignKind = "color" | "size" | "font";

export interface DesignToken {
  cssVar: string;
  /** English; shown through tr. */
  label: string;
  group: string;
  kind: DesignKind;
  fallback: string;
}

const token = (
  cssVar: string,
  label: string,
  group: string,
  kind: DesignKind,
  fallback: string,
): DesignToken => ({ cssVar, label, group, kind, fallback });

export const DESIGN_TOKENS: readonly DesignToken[] = [
  token("--acc", "Accent (interactive)", "Accent", "color", "#4AA8FF"),
  token("--acc-hi", "Accent hover", "Accent", "color", "#7CC2FF"),
  token("--bull", "Bull / long / up", "Accent", "color", "#2CF5A7"),
  token("--bear", "Bear / short / down", "Accent", "color", "#FF5C87"),
  token("--warn", "Warning", "Accent", "color", "#FFB84D"),
  token("--void", "App background", "Surfaces", "color", "#05070E"),
  token("--s1", "Chrome / headers", "Surfaces", "color", "#0A0E18"),
  token("--s2", "Panel body", "Surfaces", "color", "#111726"),
  token("--s3", "Raised / active tab", "Surfaces", "color", "#18202F"),
  token("--line", "Divider line", "Surfaces", "color", "#1B2233"),
  token("--line2", "Border", "Surfaces", "color", "#2A3346"),
  token("--hi", "Primary text", "Text", "color", "#E6EAF2"),
  token("--mid", "Secondary text", "Text", "color", "#8C96AC"),
  token("--low", "Muted text", "Text", "color", "#566079"),
  token("--fs-micro", "Font · micro", "Typography", "size", "9px"),
  token("--fs-xs", "Font · x-small", "Typography", "size", "10px"),
  token("--fs-sm", "Font · small", "Typography", "size", "11px"),
  token("--fs-base", "Font · base", "Typography", "size", "12px"),
  token("--fs-md", "Font · medium", "Typography", "size", "13px"),
  token("--fs-lg", "Font · large", "Typography", "size", "15px"),
  token("--lh-base", "Line height", "Typography", "size", "1.4"),
  token("--r-ctrl", "Radius · controls", "Shape", "size", "3px"),
  token("--r-panel", "Radius · panels", "Shape", "size", "3px"),
  token("--r-modal", "Radius · modals", "Shape", "size", "6px"),
];

export const DESIGN_GROUPS: readonly string[] = [...new Set(DESIGN_TOKENS.map((t) => t.group))];

// Only custom-property names are accepted as keys, and values must be plain strings: an override
// map written by another build or a sync can never set anything but a style variable.
function parseDesign(text: string | null): Record<string, string> {
  if (text === null) return {};
  try {
    const raw: unknown = JSON.parse(text);
    if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return {};
    const out: Record<string, string> = {};
    for (const [k, v] of Object.entries(raw as Record<string, unknown>)) {
      if (/^--[\w-]+$/.test(k) && typeof v === "string") out[k] = v;
    }
    return out;
  } catch {
    return {};
  }
}

function loadDesign(): Record<string, string> {
  try {
    return parseDesign(localStorage.getItem(DESIGN_KEY));
  } catch {
    return {};
  }
}

let design: Readonly<Record<string, string>> = loadDesign();
const designListeners = new Set<() => void>();

function storeDesign(next: Record<string, string>): void {
  design = next;
  try {
    localStorage.setItem(DESIGN_KEY, JSON.stringify(next));
  } catch {
    // Held for this page.
  }
  for (const l of [...designListeners]) l();
}

export function getDesignOverrides(): Readonly<Record<string, string>> {
  return design;
}

export function getDesignValue(cssVar: string): string {
  return design[cssVar] ?? DESIGN_TOKENS.find((t) => t.cssVar === cssVar)?.fallback ?? "";
}

export function isDesignOverridden(cssVar: string): boolean {
  return Object.prototype.hasOwnProperty.call(design, cssVar);
}

export function setDesignOverride(cssVar: string, value: string): void {
  storeDesign({ ...design, [cssVar]: value });
}

export function clearDesignOverride(cssVar: string): void {
  const next = { ...design };
  delete next[cssVar];
  storeDesign(next);
}

export function clearAllDesignOverrides(): void {
  storeDesign({});
}

export function subscribeDesign(listener: () => void): () => void {
  designListeners.add(listener);
  return () => designListeners.delete(listener);
}

// ---- Paint ----

let painted = new Set<string>();

const COLOUR_TEXT =
  /^(#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})|(?:rgba?|hsla?)\([\d\s.,%/-]+\))$/i;
const SIZE_TEXT = /^\d+(?:\.\d+)?(?:px|rem|em|%)?$/;

/** Whether an override is painted: a known token whose text reads as its kind. A half-typed
 *  colour stays stored as typed but leaves the theme's colour on screen. */
export function paintableOverride(cssVar: string, value: string): boolean {
  const token = DESIGN_TOKENS.find((t) => t.cssVar === cssVar);
  if (!token) return false;
  const text = value.trim();
  if (token.kind === "color") return COLOUR_TEXT.test(text);
  if (token.kind === "size") return SIZE_TEXT.test(text);
  return text !== "" && !/[;{}]/.test(text);
}

/** The variables one window paints: the theme, the overrides over it, and the text scale. */
export function appearanceVars(id: ThemeId): Record<string, string> {
  const overrides = Object.entries(design).filter(([k, v]) => paintableOverride(k, v));
  return {
    ...themeVars(id),
    ...Object.fromEntries(overrides),
    "--fs-scale": String(getUiPrefs().textScale / 100),
  };
}

function paint(id: ThemeId = getTheme()): void {
  const vars = appearanceVars(id);
  const style = document.documentElement.style;
  for (const name of painted) if (!(name in vars)) style.removeProperty(name);
  for (const [name, value] of Object.entries(vars)) style.setProperty(name, value);
  painted = new Set(Object.keys(vars));
  refreshTheme();
}

let following = false;

/** Sets the theme's base and paints; called once per window before the first render. */
export function initAppearance(): void {
  const id = getTheme();
  document.documentElement.setAttribute("data-theme", themeDef(id).base);
  paint(id);
  if (following) return;
  following = true;
  subscribeDesign(() => paint());
  subscribeUiPrefs(() => paint());
}
