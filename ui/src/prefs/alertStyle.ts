// How the price-alert line is drawn: colour, width and dash. The colour defaults to the theme's
// warning colour (kept as the token name, so that a theme change follows) and an alert's own
// colour still wins over it.

export const ALERT_STYLE_KEY = "ht.alertStyle.v1";

export type AlertDash = "solid" | "dash" | "dot";

export interface AlertStyle {
  color: string;
  widthPx: number;
  dash: AlertDash;
}

/** The colour value that means "the theme's warning colour". */
export const THEME_WARN = "warn";
const MAX_WIDTH = 6;

export const DEFAULT_ALERT_STYLE: Readonly<AlertStyle> = Object.freeze({
  color: THEME_WARN,
  widthPx: 1.5,
  dash: "dash",
});

/** The stored style over the defaults field by field; a width must be positive and is capped. */
export function parseAlertStyle(text: string | null): AlertStyle {
  const out: AlertStyle = { ...DEFAULT_ALERT_STYLE };
  if (text === null) return out;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return out;
  }
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return out;
  const r = raw as Record<string, unknown>;
  if (typeof r.color === "string" && r.color !== "") out.color = r.color;
  if (typeof r.widthPx === "number" && Number.isFinite(r.widthPx) && r.widthPx > 0) {
    out.widthPx = Math.min(MAX_WIDTH, r.widthPx);
  }
  if (r.dash === "solid" || r.dash === "dash" || r.dash === "dot") out.dash = r.dash;
  return out;
}

/** The canvas dash pattern of a style. */
export function dashArray(style: AlertStyle): number[] {
  if (style.dash === "solid") return [];
  if (style.dash === "dot") return [Math.max(1, style.widthPx), Math.max(2, 2 * style.widthPx)];
  return [5, 4];
}

function read(): AlertStyle {
  try {
    return parseAlertStyle(localStorage.getItem(ALERT_STYLE_KEY));
  } catch {
    return { ...DEFAULT_ALERT_STYLE };
  }
}

let style: AlertStyle = read();
const listeners = new Set<() => void>();

function notify(): void {
  for (const l of [...listeners]) l();
}

export function getAlertStyle(): AlertStyle {
  return style;
}

export function setAlertStyle(patch: Partial<AlertStyle>): void {
  style = parseAlertStyle(JSON.stringify({ ...style, ...patch }));
  try {
    localStorage.setItem(ALERT_STYLE_KEY, JSON.stringify(style));
  } catch {
    // The style holds for this page.
  }
  notify();
}

export function resetAlertStyle(): void {
  style = { ...DEFAULT_ALERT_STYLE };
  try {
    localStorage.removeItem(ALERT_STYLE_KEY);
  } catch {
    // Nothing stored to remove.
  }
  notify();
}

export function subscribeAlertStyle(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

if (typeof window !== "undefined") {
  window.addEventListener("storage", (e) => {
    if (e.key !== ALERT_STYLE_KEY && e.key !== null) return;
    style = read();
    notify();
  });
}
