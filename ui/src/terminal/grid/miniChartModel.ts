// What a candle thumbnail shows besides the candles: the header's last close and change, the
// price range that keeps every trade-plan line in view, and the plan's lines with their labels.

import type { Candle } from "../../market/candles/klines";

export interface MiniMarkers {
  entry?: number | null;
  sl?: number | null;
  tp?: number | null;
  tps?: readonly number[] | null;
  exit?: number | null;
}

export type MarkerKind = "entry" | "sl" | "tp" | "exit";

export interface MarkerLine {
  kind: MarkerKind;
  price: number;
  label: string;
}

/** Thumbnails show a little more precision than the big chart: their ranges are narrow. */
export function miniDecimals(price: number): number {
  const p = Math.abs(price);
  if (p >= 1000) return 2;
  if (p >= 1) return 3;
  if (p >= 0.01) return 5;
  return 7;
}

const finite = (v: number | null | undefined): v is number =>
  typeof v === "number" && Number.isFinite(v);

/** Entry, stop, every target ("TP" alone when there is one; the list wins over the single
 *  target) and exit, in that order, each only when it is a real price. */
export function markerLines(m: MiniMarkers | undefined): MarkerLine[] {
  if (!m) return [];
  const out: MarkerLine[] = [];
  if (finite(m.entry)) out.push({ kind: "entry", price: m.entry, label: "ENTRY" });
  if (finite(m.sl)) out.push({ kind: "sl", price: m.sl, label: "SL" });
  const targets = (m.tps && m.tps.length > 0 ? m.tps : [m.tp]).filter(finite);
  targets.forEach((price, i) =>
    out.push({ kind: "tp", price, label: targets.length === 1 ? "TP" : `TP${i + 1}` }),
  );
  if (finite(m.exit)) out.push({ kind: "exit", price: m.exit, label: "EXIT" });
  return out;
}

/** Lowest low to highest high, widened to every plan line and padded by 8 % of the span. */
export function miniPriceRange(
  candles: readonly Candle[],
  markers?: MiniMarkers,
): [number, number] {
  let lo = Infinity;
  let hi = -Infinity;
  for (const c of candles) {
    if (c.low < lo) lo = c.low;
    if (c.high > hi) hi = c.high;
  }
  for (const line of markerLines(markers)) {
    if (line.price < lo) lo = line.price;
    if (line.price > hi) hi = line.price;
  }
  if (!Number.isFinite(lo) || !Number.isFinite(hi)) return [0, 1];
  const span = hi - lo;
  const pad = span === 0 ? 1 : span * 0.08;
  return [lo - pad, hi + pad];
}

export interface MiniHeader {
  last: number;
  /** From the first bar's open to the last close, in percent; 0 when that open is 0. */
  changePct: number;
}

export function miniHeader(candles: readonly Candle[]): MiniHeader | null {
  const first = candles[0];
  const last = candles[candles.length - 1];
  if (!first || !last) return null;
  return {
    last: last.close,
    changePct: first.open === 0 ? 0 : ((last.close - first.open) / first.open) * 100,
  };
}

/** The signed distance of a line from the entry, in percent, as the label box shows it. */
export function distanceText(price: number, entry: number): string {
  const pct = entry === 0 ? 0 : ((price - entry) / entry) * 100;
  return `${pct >= 0 ? "+" : ""}${pct.toFixed(2)}%`;
}

/** The next frame after a load: an empty answer or a failed load keeps the frame on screen. */
export async function nextFrame(
  current: readonly Candle[],
  load: () => Promise<readonly Candle[]>,
): Promise<readonly Candle[]> {
  try {
    const bars = await load();
    return bars.length > 0 ? bars : current;
  } catch {
    return current;
  }
}
