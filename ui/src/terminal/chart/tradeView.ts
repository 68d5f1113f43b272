// A journal trade on the chart: the window of bars that shows the trade from its open to its
// close with room on either side, and the bars its entry and exit marks sit on. Times in Unix
// seconds, as the candles carry them.

import type { TradeFocus } from "../../services/tradeFocus";
import type { Candle } from "../../market/candles/klines";

/** Bars of room left of the open and right of the close, at the least... */
export const ROOM_BARS = 20;
/** ...or this share of the trade's span on either side, whichever is wider. */
const ROOM_SHARE = 0.25;

export interface TradeWindow {
  from: number;
  to: number;
}

/** The x range that shows the trade: the bar of its open to the end of the bar of its close (an
 *  open trade's close is now), widened on both sides. */
export function tradeWindow(focus: TradeFocus, barSec: number, nowMs: number): TradeWindow {
  const bar = (ms: number) => Math.floor(ms / 1000 / barSec) * barSec;
  const open = bar(focus.openTime);
  const close = Math.max(open, bar(focus.closeTime ?? nowMs));
  const room = Math.max(ROOM_BARS * barSec, (close + barSec - open) * ROOM_SHARE);
  return { from: open - room, to: close + barSec + room };
}

export interface TradeMark {
  kind: "entry" | "exit";
  /** The open time of the bar the moment falls in. */
  time: number;
  price: number;
}

/** The open time of the bar that holds `sec`; null before the first bar. */
function barHolding(candles: readonly Candle[], sec: number): number | null {
  let lo = 0;
  let hi = candles.length - 1;
  let found: number | null = null;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const t = candles[mid]!.time;
    if (t <= sec) {
      found = t;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found;
}

/** The entry at its price on the bar of the open, the exit at its price on the bar of the close;
 *  a moment before the loaded bars has no mark, nor has a trade without an exit its exit mark. */
export function tradeMarks(focus: TradeFocus, candles: readonly Candle[]): TradeMark[] {
  const marks: TradeMark[] = [];
  const entryBar = barHolding(candles, focus.openTime / 1000);
  if (entryBar !== null) marks.push({ kind: "entry", time: entryBar, price: focus.entry });
  if (focus.exit !== null && focus.closeTime !== null) {
    const exitBar = barHolding(candles, focus.closeTime / 1000);
    if (exitBar !== null) marks.push({ kind: "exit", time: exitBar, price: focus.exit });
  }
  return marks;
}
