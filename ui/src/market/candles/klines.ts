// The interface's candle record and interval vocabulary, the wrappers of the core's service
// candle commands, the fold of a live print into the forming bar, and the aggregation of native
// bars into custom widths. Every function here is pure and hands its input back untouched when
// nothing changes, so callers can tell "no change" by identity.

import type { ChartCandle } from "@halvern/chart";
import { invoke } from "../../shared/ipc";

/** One bar; `time` is the bar's open in Unix seconds. An absent `buyVol` means unknown. */
export type Candle = ChartCandle;

/** The core's interval table ("3d" included). */
export const INTERVAL_SECONDS: Readonly<Record<string, number>> = {
  "1m": 60,
  "3m": 180,
  "5m": 300,
  "15m": 900,
  "30m": 1800,
  "1h": 3600,
  "2h": 7200,
  "4h": 14400,
  "6h": 21600,
  "8h": 28800,
  "12h": 43200,
  "1d": 86400,
  "3d": 259200,
  "1w": 604800,
};

/** The short set of intervals an instance chart offers; it starts on the first. */
export const TIMEFRAMES = ["1m", "5m", "15m", "1h", "4h", "1d"] as const;

/** The most missing buckets the live fold bridges with flat bars. */
export const MAX_GAP_FILL = 10;
/** The depth the chart's background history loading aims for. */
export const HISTORY_TARGET = 5000;
/** Bars per older page: Binance USD-M's cap (the core caps other venues lower). */
export const HISTORY_PAGE = 1500;

const CUSTOM_PREFIX = "custom:";

export function isCustomInterval(interval: string): boolean {
  return interval.startsWith(CUSTOM_PREFIX);
}

/** The minutes of a custom interval: rounded, at least 1; an unreadable number counts as 1. */
export function customMinutes(interval: string): number {
  const n = Math.round(Number(interval.slice(CUSTOM_PREFIX.length)));
  return Number.isFinite(n) && n >= 1 ? n : 1;
}

/** The native interval a custom width is aggregated from. */
export function customBaseInterval(minutes: number): string {
  return minutes >= 60 && minutes % 60 === 0 ? "1h" : "1m";
}

export function intervalSeconds(interval: string): number {
  if (isCustomInterval(interval)) return customMinutes(interval) * 60;
  const secs = /^(\d+)s$/.exec(interval);
  if (secs) return Number(secs[1]) || 1;
  return INTERVAL_SECONDS[interval] ?? 60;
}

type KlineRow = readonly unknown[];

/** Rows of the Binance kline layout; nothing is filtered and the forming bar is kept. */
export function parseKlines(rows: readonly KlineRow[]): Candle[] {
  return rows.map((r) => {
    const bar: Candle = {
      time: Math.floor(Number(r[0]) / 1000),
      open: Number(r[1]),
      high: Number(r[2]),
      low: Number(r[3]),
      close: Number(r[4]),
      volume: Number(r[5]),
    };
    if (r.length > 9) bar.buyVol = Number(r[9]);
    return bar;
  });
}

function klineArgs(
  symbol: string,
  interval: string,
  limit: number,
  venue: string | undefined,
): Record<string, unknown> {
  const args: Record<string, unknown> = { symbol, interval, limit };
  if (venue !== undefined) args.venue = venue;
  return args;
}

/** The service's candles as it answered them; rejects with the core's message. */
export async function fetchKlines(
  symbol: string,
  interval: string,
  limit = 500,
  venue?: string,
): Promise<Candle[]> {
  const rows = await invoke<KlineRow[]>("fetch_klines", klineArgs(symbol, interval, limit, venue));
  return parseKlines(Array.isArray(rows) ? rows : []);
}

/** The service's candles merged into the core's disk cache. */
export function fetchKlinesCached(
  symbol: string,
  interval: string,
  limit = 500,
  venue?: string,
): Promise<Candle[]> {
  return invoke<Candle[]>("fetch_klines_cached", klineArgs(symbol, interval, limit, venue));
}

function bar(time: number, price: number, qty: number, buy: number | undefined): Candle {
  const out: Candle = { time, open: price, high: price, low: price, close: price, volume: qty };
  if (buy !== undefined) out.buyVol = buy;
  return out;
}

/** One print folded into the series: the forming bar grows, a later bucket opens a new bar after
 *  bridging at most MAX_GAP_FILL missing bars, and a late print never rewrites history. */
export function applyLiveTrade(
  series: readonly Candle[],
  intervalSec: number,
  price: number,
  timeSec: number,
  qty = 0,
  isBuy?: boolean,
): readonly Candle[] {
  if (!(price > 0)) return series;
  const buy = isBuy === undefined ? undefined : isBuy ? qty : 0;
  const bucket = Math.floor(timeSec / intervalSec) * intervalSec;
  const last = series[series.length - 1];
  if (last === undefined) return [bar(bucket, price, qty, buy)];
  if (bucket === last.time) {
    const next: Candle = {
      ...last,
      high: Math.max(last.high, price),
      low: Math.min(last.low, price),
      close: price,
      volume: last.volume + qty,
    };
    if (buy !== undefined && last.buyVol !== undefined) next.buyVol = last.buyVol + buy;
    const out = series.slice(0, -1);
    out.push(next);
    return out;
  }
  if (bucket < last.time) return series;
  const gap = Math.round((bucket - last.time) / intervalSec) - 1;
  if (gap > MAX_GAP_FILL) return series;
  const out = series.slice();
  for (let i = 1; i <= gap; i++) {
    const c = last.close;
    out.push(bar(last.time + i * intervalSec, c, 0, buy === undefined ? undefined : 0));
  }
  out.push(bar(bucket, price, qty, buy));
  return out;
}

/** Ascending, evenly spaced bars merged into buckets of `bucketSec`; `buyVol` stays known only
 *  where every merged bar knew it. */
export function aggregateCandles(series: readonly Candle[], bucketSec: number): readonly Candle[] {
  if (series.length === 0 || bucketSec <= 0) return series;
  const out: Candle[] = [];
  for (const c of series) {
    const start = Math.floor(c.time / bucketSec) * bucketSec;
    const last = out[out.length - 1];
    if (last !== undefined && last.time === start) {
      last.high = Math.max(last.high, c.high);
      last.low = Math.min(last.low, c.low);
      last.close = c.close;
      last.volume += c.volume;
      if (last.buyVol !== undefined && c.buyVol !== undefined) last.buyVol += c.buyVol;
      else delete last.buyVol;
    } else {
      const next: Candle = {
        time: start,
        open: c.open,
        high: c.high,
        low: c.low,
        close: c.close,
        volume: c.volume,
      };
      if (c.buyVol !== undefined) next.buyVol = c.buyVol;
      out.push(next);
    }
  }
  return out;
}
