// Funding auto-close: a position about to pay funding against itself is closed at market a set
// number of minutes before the payment. On Binance futures a positive rate means longs pay shorts
// and a negative one shorts pay longs. Off until the trader sets `autoCloseFundingMin`; runs once
// per main window over every open position of the order store, and closes through the store's
// routed flatten, so it acts on the paper account in paper mode.

import { getPanelSettings } from "../prefs/panelSettings";
import { fetchFundingOnce, type Funding } from "../market/funding";
import { allPositions, flattenSymbol, startOrderStore } from "./stores/orderStore";

export const FUNDING_CHECK_MS = 15_000;

/** Whether a position of `size` pays at `rate`: a long at a rate above 0, a short below 0. */
export function isUnfavorableFunding(size: number, rate: number): boolean {
  return (size > 0 && rate > 0) || (size < 0 && rate < 0);
}

export function shouldAutoCloseForFunding(
  size: number,
  funding: Pick<Funding, "rate" | "nextFundingTime">,
  beforeMin: number,
  now = Date.now(),
): boolean {
  if (!(beforeMin > 0) || size === 0) return false;
  if (!(funding.nextFundingTime > 0)) return false;
  const minutesLeft = (funding.nextFundingTime - now) / 60_000;
  // A funding time already past that the feed has not rolled over yet never closes anything.
  if (minutesLeft < 0 || minutesLeft > beforeMin) return false;
  return isUnfavorableFunding(size, funding.rate);
}

export interface FundingGuardDeps {
  beforeMin(): number;
  positions(): readonly { symbol: string; size: number }[];
  funding(symbol: string): Promise<Funding | null>;
  flatten(symbol: string): Promise<unknown>;
  now(): number;
}

/** Runs the checks every 15 s until the returned stop. A check does not wait for the previous
 *  one: the in-flight set keeps two of them from flattening the same symbol. */
export function runFundingAutoClose(deps: FundingGuardDeps): () => void {
  const inFlight = new Set<string>();
  const check = async () => {
    // Read afresh at every check: the setting can change while the window runs.
    const beforeMin = deps.beforeMin();
    if (!(beforeMin > 0)) return;
    for (const p of deps.positions()) {
      if (p.size === 0 || inFlight.has(p.symbol)) continue;
      const funding = await deps.funding(p.symbol);
      if (funding === null || !shouldAutoCloseForFunding(p.size, funding, beforeMin, deps.now())) {
        continue;
      }
      if (inFlight.has(p.symbol)) continue;
      inFlight.add(p.symbol);
      try {
        await deps.flatten(p.symbol);
        console.info(
          `[fundingAutoClose] closed ${p.symbol} — unfavorable funding in <${beforeMin}m`,
        );
      } catch (e) {
        console.warn("[fundingAutoClose] flatten failed:", p.symbol, e);
      } finally {
        inFlight.delete(p.symbol);
      }
    }
  };
  const timer = setInterval(() => void check(), FUNDING_CHECK_MS);
  return () => clearInterval(timer);
}

let started = false;

/** The main window's guard; later calls do nothing. */
export function startFundingAutoClose(): void {
  if (started) return;
  started = true;
  startOrderStore();
  runFundingAutoClose({
    beforeMin: () => getPanelSettings("trade").autoCloseFundingMin,
    positions: allPositions,
    funding: (symbol) => fetchFundingOnce(symbol),
    flatten: flattenSymbol,
    now: Date.now,
  });
}
