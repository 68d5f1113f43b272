// Screen geometry of the drawings: where a ray leaves the layer, the Fibonacci levels, the magnet's
// snap to a candle's prices, and the tag price format.

import type { MeasureText } from "../../../shared/labelFit";
import type { Candle } from "../../../market/candles/klines";
import type { DrawPoint } from "./drawingStore";

export interface Xy {
  x: number;
  y: number;
}

/** Where the ray from `a` through `b` leaves the box [0, w] × [0, h]; `b` itself when both
 *  coincide; never short of `b`. */
export function rayEnd(a: Xy, b: Xy, w: number, h: number): Xy {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  if (dx === 0 && dy === 0) return b;
  let t = Infinity;
  if (dx > 0) t = Math.min(t, (w - a.x) / dx);
  if (dx < 0) t = Math.min(t, (0 - a.x) / dx);
  if (dy > 0) t = Math.min(t, (h - a.y) / dy);
  if (dy < 0) t = Math.min(t, (0 - a.y) / dy);
  if (!Number.isFinite(t) || t < 1) t = 1;
  return { x: a.x + dx * t, y: a.y + dy * t };
}

export const FIB_LEVELS = [0, 0.236, 0.382, 0.5, 0.618, 0.786, 1, 1.618, 2.618] as const;

/** "0.0", "1.0", else three decimals without trailing zeros. */
export function fibRatioText(r: number): string {
  if (r === 0) return "0.0";
  if (r === 1) return "1.0";
  return String(Number(r.toFixed(3)));
}

/** A drawing tag's price: 2 decimals from 1000, 4 from 1, else 6. */
export function drawingPriceText(p: number): string {
  const a = Math.abs(p);
  return p.toFixed(a >= 1000 ? 2 : a >= 1 ? 4 : 6);
}

/** The px of a price tag's frame on each side of its text, and its gap from the plot's edge. */
const TAG_PAD_PX = 5;
const TAG_EDGE_PX = 2;

/** A drawing's price tag at the plot's right edge `right`: as wide as its text as drawn and its
 *  padding, so the whole price shows, ending 2 px inside the edge. */
export function priceTagBox(text: string, right: number, measure: MeasureText) {
  const width = Math.ceil(measure(text)) + 2 * TAG_PAD_PX;
  return { x: right - TAG_EDGE_PX - width, width };
}

export type MagnetMode = "ohlc" | "extremes" | "bodies";
export const MAGNET_PX = 28;

/** The candle point nearest the pointer: the bar nearest in time (the earlier on a tie), the
 *  price of the mode nearest on screen from the bar's centre; null beyond `MAGNET_PX`. */
export function magnetSnap(
  candles: readonly Candle[],
  pointer: Xy,
  mode: MagnetMode,
  xPos: (t: number) => number,
  xVal: (x: number) => number,
  yPos: (p: number) => number,
): DrawPoint | null {
  if (candles.length === 0) return null;
  const t = xVal(pointer.x);
  let lo = 0;
  let hi = candles.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (candles[mid]!.time < t) lo = mid + 1;
    else hi = mid;
  }
  let bar = candles[lo]!;
  const before = candles[lo - 1];
  if (before !== undefined && t - before.time <= bar.time - t) bar = before;
  const prices =
    mode === "extremes"
      ? [bar.high, bar.low]
      : mode === "bodies"
        ? [bar.open, bar.close]
        : [bar.open, bar.high, bar.low, bar.close];
  const x = xPos(bar.time);
  let best: DrawPoint | null = null;
  let bestD = Infinity;
  for (const p of prices) {
    const d = Math.hypot(x - pointer.x, yPos(p) - pointer.y);
    if (d < bestD) {
      bestD = d;
      best = { ts: bar.time, price: p };
    }
  }
  return bestD <= MAGNET_PX ? best : null;
}
