// How fresh and older bars join the series on view, and when a repaint may patch only the
// forming bar instead of refilling every column.

import { applyLiveTrade, type Candle } from "../../market/candles/klines";

/** `incoming` wins over the span it covers; older and newer base bars survive. With `barSec`,
 *  older bars that end more than 1.5 bars before `incoming` are dropped, so a stale disk paint is
 *  never drawn with a hole in it. */
export function spliceCandles(
  base: readonly Candle[],
  incoming: readonly Candle[],
  barSec = 0,
): readonly Candle[] {
  const first = incoming[0];
  const last = incoming[incoming.length - 1];
  if (first === undefined || last === undefined) return base;
  if (base.length === 0) return incoming;
  let before = base.filter((c) => c.time < first.time);
  const beforeLast = before[before.length - 1];
  if (barSec > 0 && beforeLast !== undefined && first.time - beforeLast.time > 1.5 * barSec) {
    before = [];
  }
  const after = base.filter((c) => c.time > last.time);
  if (before.length === 0 && after.length === 0) return incoming;
  return [...before, ...incoming, ...after];
}

type Column = ArrayLike<number>;

/** True when the six column buffers already hold every bar but the forming one. */
export function canPatchLastBar(
  columns: readonly Column[],
  candles: readonly Candle[],
  switched: boolean,
): boolean {
  if (switched || candles.length === 0 || columns.length !== 6) return false;
  const time = columns[0]!;
  const close = columns[4]!;
  const n = candles.length;
  if (time.length !== n || time[n - 1] !== candles[n - 1]!.time) return false;
  if (n >= 2) {
    const prev = candles[n - 2]!;
    if (time[n - 2] !== prev.time || close[n - 2] !== prev.close) return false;
  }
  return true;
}

/** A print of another symbol (a throttled value of the previous one after a switch) changes
 *  nothing; otherwise the fold without a side. */
export function applySymbolTrade(
  candles: readonly Candle[],
  candlesSymbol: string,
  tradeSymbol: string,
  intervalSec: number,
  price: number,
  timeSec: number,
  qty = 0,
): readonly Candle[] {
  if (tradeSymbol !== candlesSymbol) return candles;
  return applyLiveTrade(candles, intervalSec, price, timeSec, qty);
}
