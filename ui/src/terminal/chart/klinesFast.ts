// The chart's own candle road: the core tops up its disk cache straight from the coin's venue and
// falls back to the service.

import { marketFor } from "../../prefs/marketPref";
import { feedVenueFor } from "../../prefs/symbolVenuePref";
import { invoke } from "../../shared/ipc";
import type { Candle } from "../../market/candles/klines";

/** The raw exchange pick is used, not the one corrected for venues whose live feed is out of
 *  service: history comes over REST and is unaffected. */
export function fetchKlinesFast(
  symbol: string,
  interval: string,
  limit = 500,
  endTime?: number,
): Promise<Candle[]> {
  const venue = marketFor(symbol) === "spot" ? "binance-spot" : feedVenueFor(symbol);
  return invoke<Candle[]>("fetch_klines_fast", {
    symbol,
    interval,
    limit,
    venue,
    endTime: endTime ?? null,
  });
}
