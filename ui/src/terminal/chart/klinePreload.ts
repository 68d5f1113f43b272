// The first paint from the core's disk cache, and the warm-up of that cache while the pointer
// rests on a coin's row, so that opening its chart finds fresh bars on disk.

import { invoke } from "../../shared/ipc";
import { isCustomInterval, type Candle } from "../../market/candles/klines";
import { fetchKlinesFast } from "./klinesFast";
import { isSecondsInterval } from "../../market/candles/secondsCandles";

const HOVER_REST_MS = 180;
const FRESH_MS = 60_000;
const MAX_CLAIMS = 500;

let warmInterval = "1m";
let pending: ReturnType<typeof setTimeout> | null = null;
const claims = new Map<string, number>();

/** The cache file without a venue suffix; any failure reads as no bars. */
export async function readCachedKlines(
  symbol: string,
  interval: string,
  limit: number,
): Promise<Candle[]> {
  try {
    const bars = await invoke<Candle[]>("read_klines_cache", { symbol, interval, limit });
    return Array.isArray(bars) ? bars : [];
  } catch {
    return [];
  }
}

/** The interval hovering warms: the last native interval a chart opened. */
export function noteChartInterval(interval: string): void {
  if (isCustomInterval(interval) || isSecondsInterval(interval)) return;
  warmInterval = interval;
}

/** The warm-up throttle: a key is claimed at most once per `freshMs`; the oldest of more than
 *  500 keys is forgotten. */
export function claimPrefetch(
  map: Map<string, number>,
  key: string,
  now: number,
  freshMs = FRESH_MS,
): boolean {
  const at = map.get(key);
  if (at !== undefined && now - at < freshMs) return false;
  map.set(key, now);
  if (map.size > MAX_CLAIMS) {
    const oldest = map.keys().next().value;
    if (oldest !== undefined) map.delete(oldest);
  }
  return true;
}

/** Called with the coin when the pointer enters its row and with nothing when it leaves. */
export function prefetchOnHover(symbol?: string | null): void {
  if (pending !== null) clearTimeout(pending);
  pending = null;
  if (!symbol) return;
  pending = setTimeout(() => {
    pending = null;
    const interval = warmInterval;
    const key = `${symbol}|${interval}`;
    if (!claimPrefetch(claims, key, Date.now())) return;
    // Only the disk cache is refreshed; a failure frees the claim so the next hover retries.
    fetchKlinesFast(symbol, interval, 500).catch(() => claims.delete(key));
  }, HOVER_REST_MS);
}
