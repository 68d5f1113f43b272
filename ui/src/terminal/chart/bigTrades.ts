// The big prints the chart's big-trades study paints: every print of at least $10,000 that the
// core's tape delivered since this page attached, per symbol, oldest first. Nothing is fetched;
// prints before the page opened do not exist here.

import type { BigTrade } from "@halvern/chart";
import { feedEventMatchesKey, feedVenueKey } from "../../prefs/marketPref";
import { listen } from "../../shared/ipc";

/** Prints below this many dollars (price × quantity) are not kept. */
export const STORE_FLOOR_USD = 10_000;
/** Big prints kept per symbol; the oldest go first. */
export const MAX_BIG_TRADES = 20_000;

const store = new Map<string, BigTrade[]>();
const previousPrice = new Map<string, number>();
let attached = false;

function take(batch: unknown): void {
  if (!Array.isArray(batch)) return;
  for (const raw of batch as unknown[]) {
    if (typeof raw !== "object" || raw === null) continue;
    const t = raw as Record<string, unknown>;
    const { symbol, price, qty, ts } = t;
    if (typeof symbol !== "string" || typeof price !== "number" || !(price > 0)) continue;
    if (typeof qty !== "number" || !(qty > 0) || typeof ts !== "number") continue;
    // Only the venue the symbol's candles come from, so bubbles sit on the bars they traded in.
    if (!feedEventMatchesKey(t, symbol, feedVenueKey(symbol))) continue;
    const before = previousPrice.get(symbol);
    previousPrice.set(symbol, price);
    const side: BigTrade["side"] =
      typeof t.isBuyerMaker === "boolean"
        ? t.isBuyerMaker
          ? "sell"
          : "buy"
        : // Without the flag, the tick rule: a print at or above the previous one was bought.
          before === undefined || price >= before
          ? "buy"
          : "sell";
    const usd = price * qty;
    if (usd < STORE_FLOOR_USD) continue;
    let list = store.get(symbol);
    if (list === undefined) {
      list = [];
      store.set(symbol, list);
    }
    list.push({ time: Math.floor(ts / 1000), price, usd, side });
    if (list.length > MAX_BIG_TRADES) list.splice(0, list.length - MAX_BIG_TRADES);
  }
}

/** The big prints seen for the symbol, oldest first. The first call attaches the store to the
 *  core's tape for the rest of the page's life; a plain browser page has no tape and stays empty. */
export function getBigTrades(symbol: string): readonly BigTrade[] {
  if (!attached && typeof window !== "undefined" && window.__htIpc !== undefined) {
    attached = true;
    listen<unknown>("tapeTrade", take);
  }
  return store.get(symbol) ?? [];
}
