// Number texts of the ladder grid. Painters ask for the same few values every frame, so the
// results are memoised with a cap and the memo is emptied wholesale when full.

const VOL_MEMO_LIMIT = 4000;
const volMemo = new Map<number, string>();

function computeVol(v: number): string {
  const a = Math.abs(v);
  if (a >= 1_000_000) return `${(v / 1_000_000).toFixed(a >= 10_000_000 ? 1 : 2)}M`;
  if (a >= 1000) return `${(v / 1000).toFixed(a >= 10_000 ? 0 : 1)}k`;
  if (a >= 1) return v.toFixed(1);
  return v.toFixed(2);
}

/** Compact size text: 12.3M, 1.23M, 12k, 1.2k, 12.5, 0.25. */
export function fmtVol(v: number): string {
  const hit = volMemo.get(v);
  if (hit !== undefined) return hit;
  if (volMemo.size >= VOL_MEMO_LIMIT) volMemo.clear();
  const text = computeVol(v);
  volMemo.set(v, text);
  return text;
}

const DECIMALS_MEMO_LIMIT = 256;
const decimalsMemo = new Map<number, number>();

/** Decimal places of a tick, read from its exponential form so that 1e-7 gives 7 (its plain
 *  text would say nothing about decimals); 0 for a tick that is not positive or not finite. */
export function priceDecimals(tick: number): number {
  const hit = decimalsMemo.get(tick);
  if (hit !== undefined) return hit;
  let d = 0;
  if (Number.isFinite(tick) && tick > 0) {
    const [mantissa = "", exponent = "0"] = tick.toExponential().split("e");
    d = Math.max(0, (mantissa.split(".")[1]?.length ?? 0) - Number(exponent));
  }
  if (decimalsMemo.size >= DECIMALS_MEMO_LIMIT) decimalsMemo.clear();
  decimalsMemo.set(tick, d);
  return d;
}

/** The three runs a price is drawn in: integer part, fraction up to its last significant digit
 *  (point included), trailing zeros. A fraction of zeros only is one run of zeros, point
 *  included: "100.50" → "100" ".5" "0"; "100.00" → "100" "" ".00". */
export function splitPriceText(text: string): [int: string, frac: string, zeros: string] {
  const dot = text.indexOf(".");
  if (dot < 0) return [text, "", ""];
  const int = text.slice(0, dot);
  const fraction = text.slice(dot);
  const trimmed = fraction.replace(/0+$/, "");
  if (trimmed === ".") return [int, "", fraction];
  return [int, trimmed, fraction.slice(trimmed.length)];
}
