// The figures of the book statistics block, worked out from the ladder's book and prints without
// any React: book totals inside and beyond ±0.5 % of the mid, the microprice lean, order-flow
// imbalance of the best quotes, signed notional and tempo of the last minute, and the change of
// the bid share over the trader's window.

import type { LadderModel } from "../../market/book/model";
import type { RawTrade } from "../../market/book/tradeList";

export const FIGURE_WINDOW_MS = 60_000;
export const BAND = 0.005;

export interface BookTop {
  bid: number;
  bidQty: number;
  ask: number;
  askQty: number;
}

export interface BookFigures {
  bidBandUsd: number;
  askBandUsd: number;
  bidBookUsd: number;
  askBookUsd: number;
  micropriceBps: number | null;
  mid: number | null;
}

/** The size-weighted mid: heavy bid size pulls it toward the ask. */
export function microprice(
  bid: number,
  bidQty: number,
  ask: number,
  askQty: number,
): number | null {
  const total = bidQty + askQty;
  if (total <= 0) return null;
  return (bid * askQty + ask * bidQty) / total;
}

/** The signed change of the best quotes in units: a raised or grown bid adds, a lowered or grown
 *  ask subtracts from the sell side, so the result reads as net buying pressure. */
export function orderFlowImbalance(prev: BookTop | null, curr: BookTop): number {
  if (!prev) return 0;
  const bidTerm =
    curr.bid > prev.bid
      ? curr.bidQty
      : curr.bid < prev.bid
        ? -prev.bidQty
        : curr.bidQty - prev.bidQty;
  const askTerm =
    curr.ask < prev.ask
      ? curr.askQty
      : curr.ask > prev.ask
        ? -prev.askQty
        : curr.askQty - prev.askQty;
  return bidTerm - askTerm;
}

export function bookFigures(model: LadderModel): BookFigures {
  const bid = model.bestBid();
  const ask = model.bestAsk();
  if (bid === null || ask === null) {
    return {
      bidBandUsd: 0,
      askBandUsd: 0,
      bidBookUsd: 0,
      askBookUsd: 0,
      micropriceBps: null,
      mid: null,
    };
  }
  const mid = (bid + ask) / 2;
  const lo = mid * (1 - BAND);
  const hi = mid * (1 + BAND);
  let bidBandUsd = 0;
  let askBandUsd = 0;
  let bidBookUsd = 0;
  let askBookUsd = 0;
  for (const [p, q] of model.bids) {
    bidBookUsd += p * q;
    if (p >= lo) bidBandUsd += p * q;
  }
  for (const [p, q] of model.asks) {
    askBookUsd += p * q;
    if (p <= hi) askBandUsd += p * q;
  }
  const micro = microprice(bid, model.bids.get(bid) ?? 0, ask, model.asks.get(ask) ?? 0);
  return {
    bidBandUsd,
    askBandUsd,
    bidBookUsd,
    askBookUsd,
    micropriceBps: micro === null ? null : (micro / mid - 1) * 10_000,
    mid,
  };
}

/** The best quotes with their sizes, or null while a side is empty. */
export function bookTop(model: LadderModel): BookTop | null {
  const bid = model.bestBid();
  const ask = model.bestAsk();
  if (bid === null || ask === null) return null;
  return { bid, bidQty: model.bids.get(bid) ?? 0, ask, askQty: model.asks.get(ask) ?? 0 };
}

/** The ±0.5 % slice of the book the iceberg and spoof trackers sample. */
export function bandSlice(
  model: LadderModel,
  mid: number,
): { price: number; usd: number; side: "bid" | "ask" }[] {
  const lo = mid * (1 - BAND);
  const hi = mid * (1 + BAND);
  const out: { price: number; usd: number; side: "bid" | "ask" }[] = [];
  for (const [p, q] of model.bids) if (p >= lo) out.push({ price: p, usd: p * q, side: "bid" });
  for (const [p, q] of model.asks) if (p <= hi) out.push({ price: p, usd: p * q, side: "ask" });
  return out;
}

/** How old the newest book event is by the exchange's clock: the local receive time minus the
 *  event time (`rawLatencyMs`), plus the exchange clock's lead over the local clock (`skewMs`),
 *  so that a local clock running ahead or behind does not read as a slow or a too-fast feed.
 *  Null without a book event. */
export function feedLagMs(rawLatencyMs: number | null, skewMs: number): number | null {
  return rawLatencyMs === null ? null : Math.max(0, rawLatencyMs + skewMs);
}

export function bidShare(f: BookFigures): number {
  const sum = f.bidBandUsd + f.askBandUsd;
  return sum === 0 ? 0.5 : f.bidBandUsd / sum;
}

/** Signed notional (sells negative) and prints per second over the last minute. */
export function flowFigures(
  trades: readonly RawTrade[],
  now: number,
): { cvd: number; tempo: number } {
  let cvd = 0;
  let n = 0;
  for (const t of trades) {
    if (now - (t.ts || 0) > FIGURE_WINDOW_MS) continue;
    cvd += (t.isBuyerMaker ? -1 : 1) * t.price * t.qty;
    n++;
  }
  return { cvd, tempo: n / 60 };
}

export type TempoBand = "EXTREME" | "HIGH" | "MODERATE" | "LOW";

export function tempoBand(tempo: number): TempoBand {
  const perMin = tempo * 60;
  if (perMin >= 1000) return "EXTREME";
  if (perMin >= 100) return "HIGH";
  if (perMin >= 10) return "MODERATE";
  return "LOW";
}

export interface TimedValue {
  t: number;
  v: number;
}

/** Trims the bid-share history in place and returns the change in percentage points against the
 *  first entry at least the window old, or null while the history is that short. */
export function imbalanceChange(
  history: TimedValue[],
  current: number,
  windowSec: number,
  now: number,
): number | null {
  const keepFrom = now - Math.max(2, windowSec) * 1000 - 1500;
  while (history.length > 1 && (history[0] as TimedValue).t < keepFrom) history.shift();
  const ref = history.find((e) => now - e.t >= windowSec * 1000);
  return ref === undefined ? null : (current - ref.v) * 100;
}
