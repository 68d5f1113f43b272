// The mini ladder's row model: the raw book summed into a fixed number of rows around the mid,
// the column covering a chosen fraction of the price, in dollars per side.

import { bucketIndex, round8 } from "../../market/book/model";

export const MINI_ROW_PX = 14;
export const MINI_SPANS: readonly number[] = [0.002, 0.005, 0.01, 0.02, 0.04];
export const DEFAULT_MINI_SPAN = 0.01;

export interface MiniRow {
  price: number;
  bidUsd: number;
  askUsd: number;
}

export interface MiniFrame {
  rows: MiniRow[];
  step: number;
  bestBid: number;
  bestAsk: number;
  maxUsd: number;
  bidShare: number;
}

export function miniRowCount(heightPx: number): number {
  return Math.max(5, Math.floor(heightPx / MINI_ROW_PX));
}

export function miniStep(mid: number, tick: number, rows: number, span: number): number {
  return tick * Math.max(1, Math.round((mid * span) / (rows * tick)));
}

export function buildMiniFrame(
  bids: ReadonlyMap<number, number>,
  asks: ReadonlyMap<number, number>,
  tick: number,
  rowCount: number,
  span: number,
): MiniFrame | null {
  let bestBid = -Infinity;
  let bestAsk = Infinity;
  for (const p of bids.keys()) if (p > bestBid) bestBid = p;
  for (const p of asks.keys()) if (p < bestAsk) bestAsk = p;
  if (bids.size === 0 || asks.size === 0 || !(tick > 0) || rowCount < 3) return null;
  const mid = (bestBid + bestAsk) / 2;
  const step = miniStep(mid, tick, rowCount, span);
  const top = bucketIndex(mid, step) + Math.floor(rowCount / 2);
  const bottom = top - rowCount + 1;
  const rows: MiniRow[] = [];
  for (let i = 0; i < rowCount; i++) {
    rows.push({ price: round8((top - i) * step), bidUsd: 0, askUsd: 0 });
  }
  let bidSum = 0;
  let askSum = 0;
  for (const [p, q] of bids) {
    const b = bucketIndex(p, step);
    if (b < bottom || b > top) continue;
    (rows[top - b] as MiniRow).bidUsd += p * q;
    bidSum += p * q;
  }
  for (const [p, q] of asks) {
    const b = bucketIndex(p, step);
    if (b < bottom || b > top) continue;
    (rows[top - b] as MiniRow).askUsd += p * q;
    askSum += p * q;
  }
  let maxUsd = 0;
  for (const r of rows) maxUsd = Math.max(maxUsd, r.bidUsd, r.askUsd);
  const sum = bidSum + askSum;
  return { rows, step, bestBid, bestAsk, maxUsd, bidShare: sum === 0 ? 0.5 : bidSum / sum };
}

/** "±0.5%": half the span in percent, two decimals below a span of 0.01. */
export function miniSpanLabel(span: number): string {
  const half = (span / 2) * 100;
  return `±${half.toFixed(span < 0.01 ? 2 : 1)}%`;
}

/** The next wider span on wheel down, the next narrower on wheel up, stopping at the ends. */
export function nextMiniSpan(span: number, wider: boolean): number {
  const i = MINI_SPANS.indexOf(span);
  const at = i < 0 ? MINI_SPANS.indexOf(DEFAULT_MINI_SPAN) : i;
  const next = Math.min(MINI_SPANS.length - 1, Math.max(0, at + (wider ? 1 : -1)));
  return MINI_SPANS[next] as number;
}
