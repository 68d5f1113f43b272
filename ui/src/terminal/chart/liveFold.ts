// A batch of the core's `tapeTrade` prints folded into the chart's series: only prints of the
// chart's symbol and candle venue (a print without a venue comes from Binance USD-M futures).

import { feedEventMatchesKey } from "../../prefs/marketPref";
import { applyLiveTrade, type Candle } from "../../market/candles/klines";

/** The series after the batch, and whether any print of this chart was in it. */
export function foldPrints(
  candles: readonly Candle[],
  batch: unknown,
  symbol: string,
  venue: string,
  barSec: number,
): { candles: readonly Candle[]; matched: boolean } {
  let out = candles;
  let matched = false;
  if (!Array.isArray(batch)) return { candles, matched };
  for (const raw of batch as unknown[]) {
    if (typeof raw !== "object" || raw === null) continue;
    const t = raw as Record<string, unknown>;
    if (!feedEventMatchesKey(t, symbol, venue)) continue;
    if (typeof t.price !== "number" || typeof t.ts !== "number") continue;
    matched = true;
    const qty = typeof t.qty === "number" ? t.qty : 0;
    // The aggressor bought when the buyer was not the maker; unknown without the flag.
    const isBuy = typeof t.isBuyerMaker === "boolean" ? !t.isBuyerMaker : undefined;
    out = applyLiveTrade(out, barSec, t.price, Math.floor(t.ts / 1000), qty, isBuy);
  }
  return { candles: out, matched };
}
