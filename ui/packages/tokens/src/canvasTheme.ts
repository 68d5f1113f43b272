// Canvas painters cannot read style variables, so they read this record instead. It follows the
// root element: a theme switch or a token override repaints every canvas on its next frame
// without the painters knowing about themes.

const TOKENS = {
  bg: "--void",
  s1: "--s1",
  s2: "--s2",
  s3: "--s3",
  s4: "--s4",
  line: "--line",
  line2: "--line2",
  line3: "--line3",
  hi: "--hi",
  mid: "--mid",
  low: "--low",
  dis: "--dis",
  bull: "--bull",
  bear: "--bear",
  warn: "--warn",
  violet: "--violet",
  info: "--info",
  bullDeep: "--bull-deep",
  bearDeep: "--bear-deep",
  warnDeep: "--warn-deep",
  numBull: "--t-num-bull",
  numBear: "--t-num-bear",
  zebra: "--w-zebra",
  bullWash: "--w-bull",
  bearWash: "--w-bear",
  acc: "--acc",
  accLight: "--w-acc",
  accBorder: "--w-acc-border",
} as const;

export type CanvasColorKey = keyof typeof TOKENS;

export interface CanvasTheme extends Record<CanvasColorKey, string> {
  readonly fontUI: string;
  readonly fontUi: string;
  readonly fontMono: string;
  readonly radius: string;
}

const UI_FONT = "'Inter', system-ui, -apple-system, 'Segoe UI', sans-serif";

/** The resolved colours; the first values serve until the tokens can be read. */
export const theme: CanvasTheme = {
  bg: "#05070E",
  s1: "#0A0E18",
  s2: "#111726",
  s3: "#18202F",
  s4: "#262D35",
  line: "#1B2233",
  line2: "#2A3346",
  line3: "#3A465E",
  hi: "#E6EAF2",
  mid: "#8C96AC",
  low: "#566079",
  dis: "#3A4256",
  bull: "#2CF5A7",
  bear: "#FF5C87",
  warn: "#FFB84D",
  violet: "#8B7CFF",
  info: "#4DC3FF",
  bullDeep: "#0F3D2C",
  bearDeep: "#45182A",
  warnDeep: "#3D2E14",
  numBull: "#57DEA4",
  numBear: "#F17590",
  zebra: "rgba(255,255,255,.025)",
  bullWash: "rgba(44,245,167,.14)",
  bearWash: "rgba(255,92,135,.14)",
  acc: "#2CF5A7",
  accLight: "rgba(44,245,167,.12)",
  accBorder: "rgba(44,245,167,.45)",
  fontUI: UI_FONT,
  fontUi: UI_FONT,
  fontMono: "'JetBrains Mono', ui-monospace, 'SF Mono', monospace",
  radius: "3px",
};

/** Re-reads every colour from the root's computed style now. */
export function refreshTheme(): void {
  if (typeof document === "undefined") return;
  const style = getComputedStyle(document.documentElement);
  const target = theme as Record<CanvasColorKey, string>;
  for (const key of Object.keys(TOKENS) as CanvasColorKey[]) {
    const value = style.getPropertyValue(TOKENS[key]).trim();
    if (value !== "") target[key] = value;
  }
}

let following = false;

/** Reads the tokens now, after the first frame, and on every change of the root's theme or
 *  inline tokens. Runs once per page; the interface calls it when its modules load. */
export function followRootTheme(): void {
  if (following || typeof document === "undefined") return;
  following = true;
  refreshTheme();
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => refreshTheme());
  new MutationObserver(() => refreshTheme()).observe(document.documentElement, {
    attributes: true,
    attributeFilter: ["data-theme", "style"],
  });
}
followRootTheme();
