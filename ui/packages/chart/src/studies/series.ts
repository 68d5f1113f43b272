// Candles in column form, and the signature that says when studies must recompute.

import type { ChartCandle } from "../adapter";
import type { Series } from "./types";

/** Changes exactly when something a study reads changed: the bar count, the first bar, or the
 *  forming bar's time, close, high, low, volume or taker-buy volume. */
export function candleSig(candles: readonly ChartCandle[]): string {
  const n = candles.length;
  if (n === 0) return "0";
  const first = candles[0]!;
  const last = candles[n - 1]!;
  return [
    n,
    first.time,
    last.time,
    last.close,
    last.high,
    last.low,
    last.volume,
    last.buyVol ?? "",
  ].join("|");
}

let memo: { sig: string; series: Series } | null = null;

/** One conversion is kept for the whole package, so the painter, panes, legends and alerts of a
 *  frame share it. */
export function toSeries(candles: readonly ChartCandle[]): Series {
  const sig = candleSig(candles);
  if (memo !== null && memo.sig === sig) return memo.series;
  const n = candles.length;
  const series: Series = {
    time: new Array<number>(n),
    open: new Array<number>(n),
    high: new Array<number>(n),
    low: new Array<number>(n),
    close: new Array<number>(n),
    volume: new Array<number>(n),
    buyVol: new Array<number | null>(n),
  };
  for (let i = 0; i < n; i++) {
    const c = candles[i]!;
    series.time[i] = c.time;
    series.open[i] = c.open;
    series.high[i] = c.high;
    series.low[i] = c.low;
    series.close[i] = c.close;
    series.volume[i] = c.volume;
    series.buyVol[i] = c.buyVol ?? null;
  }
  memo = { sig, series };
  return series;
}

const COLUMNS = ["time", "open", "high", "low", "close", "volume", "buyVol"] as const;
const prefixMemo = new WeakMap<Series, { of: Series; count: number; same: boolean }>();

/** Whether the first `count` bars of `b` are those of `a`, value for value. Every study of a
 *  chart asks this of the same two conversions in a frame, so the answer is kept with `b`. */
export function samePrefix(a: Series, b: Series, count: number): boolean {
  if (a.close.length < count || b.close.length < count) return false;
  const memo = prefixMemo.get(b);
  if (memo !== undefined && memo.of === a && memo.count === count) return memo.same;
  let same = true;
  for (const col of COLUMNS) {
    const x = a[col];
    const y = b[col];
    for (let i = 0; i < count && same; i++) same = Object.is(x[i], y[i]);
    if (!same) break;
  }
  prefixMemo.set(b, { of: a, count, same });
  return same;
}
