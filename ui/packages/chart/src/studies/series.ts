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

/** A conversion's predecessor and how many leading bars the two share. */
const prefixMemo = new WeakMap<Series, { of: Series; equal: number }>();

/** Equal as a study would read them: a zero's sign can change a later division, so −0 and 0
 *  differ, and NaN never equals anything. */
const same = (p: number | null, q: number | null): boolean =>
  p === q && (p !== 0 || 1 / p === 1 / q!);

function sameBar(a: Series, b: Series, i: number): boolean {
  return (
    same(a.close[i]!, b.close[i]!) &&
    same(a.time[i]!, b.time[i]!) &&
    same(a.high[i]!, b.high[i]!) &&
    same(a.low[i]!, b.low[i]!) &&
    same(a.open[i]!, b.open[i]!) &&
    same(a.volume[i]!, b.volume[i]!) &&
    same(a.buyVol[i]!, b.buyVol[i]!)
  );
}

function sameCandle(a: Series, i: number, c: ChartCandle): boolean {
  return (
    same(a.close[i]!, c.close) &&
    same(a.time[i]!, c.time) &&
    same(a.high[i]!, c.high) &&
    same(a.low[i]!, c.low) &&
    same(a.open[i]!, c.open) &&
    same(a.volume[i]!, c.volume) &&
    same(a.buyVol[i]!, c.buyVol ?? null)
  );
}

/** One conversion is kept for the whole package, so the painter, panes, legends and alerts of a
 *  frame share it. How many leading bars it shares with the one before is noted on the way, so
 *  that studies can tell a moved forming bar from changed history without another pass. */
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
  const prev = memo?.series;
  const prevN = prev?.close.length ?? 0;
  let equal = 0;
  for (let i = 0; i < n; i++) {
    const c = candles[i]!;
    series.time[i] = c.time;
    series.open[i] = c.open;
    series.high[i] = c.high;
    series.low[i] = c.low;
    series.close[i] = c.close;
    series.volume[i] = c.volume;
    series.buyVol[i] = c.buyVol ?? null;
    if (equal === i && i < prevN && sameCandle(prev!, i, c)) equal++;
  }
  if (prev !== undefined) prefixMemo.set(series, { of: prev, equal });
  memo = { sig, series };
  return series;
}

/** Whether the first `count` bars of `b` are those of `a`, value for value. */
export function samePrefix(a: Series, b: Series, count: number): boolean {
  if (a.close.length < count || b.close.length < count) return false;
  const known = prefixMemo.get(b);
  if (known !== undefined && known.of === a) return known.equal >= count;
  for (let i = 0; i < count; i++) if (!sameBar(a, b, i)) return false;
  return true;
}
