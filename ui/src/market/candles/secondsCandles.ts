// One-second bars built from this window's live prints, per symbol, over a rolling 40 minutes.
// Seconds intervals have no history anywhere else.

import { aggregateCandles, type Candle } from "./klines";

const WINDOW_SEC = 40 * 60;
/** A silence is bridged with flat seconds only this far after the last bar. */
const FILL_LIMIT_SEC = 300;

const store = new Map<string, Candle[]>();

export function isSecondsInterval(interval: string): boolean {
  return /^\d+s$/.test(interval);
}

export function secondsIntervalSec(interval: string): number {
  const n = parseInt(interval, 10);
  return Number.isFinite(n) && n > 0 ? n : 1;
}

/** Folds one print (time in ms) into the symbol's one-second bars. */
export function pushSecondTrade(symbol: string, price: number, qty: number, timeMs: number): void {
  if (!Number.isFinite(price) || price <= 0) return;
  const sec = Math.floor(timeMs / 1000);
  let series = store.get(symbol);
  if (series === undefined) {
    series = [];
    store.set(symbol, series);
  }
  const last = series[series.length - 1];
  if (last !== undefined && last.time === sec) {
    last.high = Math.max(last.high, price);
    last.low = Math.min(last.low, price);
    last.close = price;
    last.volume += qty;
    return;
  }
  if (last !== undefined && sec < last.time) return;
  if (last !== undefined) {
    const stop = Math.min(sec, last.time + FILL_LIMIT_SEC);
    for (let t = last.time + 1; t < stop; t++) {
      const c = last.close;
      series.push({ time: t, open: c, high: c, low: c, close: c, volume: 0 });
    }
  }
  series.push({ time: sec, open: price, high: price, low: price, close: price, volume: qty });
  const cutoff = sec - WINDOW_SEC;
  if (series[0]!.time < cutoff) {
    const from = series.findIndex((c) => c.time >= cutoff);
    store.set(symbol, series.slice(from));
  }
}

/** The stored bars re-bucketed to `bucketSec`; a copy, never the store's own array. */
export function getSecondsCandles(symbol: string, bucketSec: number): Candle[] {
  const series = store.get(symbol);
  if (series === undefined || series.length === 0) return [];
  if (bucketSec <= 1) return series.map((c) => ({ ...c }));
  return aggregateCandles(series, bucketSec) as Candle[];
}

/** Empties the store (tests). */
export function clearSecondsCandles(): void {
  store.clear();
}
