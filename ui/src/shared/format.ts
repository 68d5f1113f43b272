// One way to print every kind of number, so the same kind looks the same in every panel:
// thousands grouped with a thin space, negatives with a true minus sign.

const THIN = "\u2009";
const MINUS = "\u2212";

/** Decimals of a tick or step, from its exact value (never from a default text form, which is
 *  exponential for tiny steps and would give 0). */
export function decimalsOf(step: number): number {
  if (!Number.isFinite(step) || step <= 0) return 0;
  const [mantissa = "", exponent = "0"] = step.toExponential().split("e");
  const fraction = mantissa.split(".")[1]?.length ?? 0;
  return Math.max(0, fraction - Number(exponent));
}

/** The nearest decimal with `decimals` places. toFixed already takes the larger candidate on a
 *  tie, which for the absolute value is the one farther from zero. */
export function toFixedHalfAway(value: number, decimals: number): string {
  const text = Math.abs(value).toFixed(decimals);
  const isZero = /^0(\.0*)?$/.test(text);
  return value < 0 && !isZero ? `-${text}` : text;
}

/** Groups the integer digits in threes with U+2009 and writes a leading hyphen as `minus`. */
export function groupDigits(text: string, minus = MINUS): string {
  const negative = text.startsWith("-");
  const body = negative ? text.slice(1) : text;
  const [int = "", frac] = body.split(".");
  const grouped = int.replace(/\B(?=(\d{3})+(?!\d))/g, THIN);
  return (negative ? minus : "") + grouped + (frac !== undefined ? `.${frac}` : "");
}

export function formatPrice(value: number, tickSize: number): string {
  return groupDigits(toFixedHalfAway(value, decimalsOf(tickSize)));
}

export function formatQty(value: number, stepSize: number): string {
  return groupDigits(toFixedHalfAway(value, decimalsOf(stepSize)));
}

/** Whole dollars, halves upward. */
export function formatUsd(value: number): string {
  const rounded = Math.floor(value + 0.5);
  return groupDigits(String(rounded === 0 ? 0 : rounded));
}

export type PnlSign = "pos" | "neg" | "zero";

export function formatPnl(value: number, decimals = 2): { text: string; sign: PnlSign } {
  if (value === 0) return { text: (0).toFixed(decimals), sign: "zero" };
  const body = groupDigits(toFixedHalfAway(Math.abs(value), decimals));
  return value > 0 ? { text: `+${body}`, sign: "pos" } : { text: `${MINUS}${body}`, sign: "neg" };
}

/** A flat result is never shown as a gain. */
export function pnlColor(v: number | PnlSign): string {
  if (v === "pos" || (typeof v === "number" && v > 0)) return "var(--t-num-bull)";
  if (v === "neg" || (typeof v === "number" && v < 0)) return "var(--t-num-bear)";
  return "var(--mid)";
}

export function formatR(value: number): string {
  return toFixedHalfAway(value, 2).replace("-", MINUS) + "R";
}

export function formatAge(ms: number): string {
  const s = Math.floor(ms / 1000);
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m`;
  const h = Math.floor(m / 60);
  const rest = m % 60;
  return rest !== 0 ? `${h}h ${rest}m` : `${h}h`;
}

export function formatLatencyMs(ms: number): string {
  return `${Math.round(ms)} ms`;
}
