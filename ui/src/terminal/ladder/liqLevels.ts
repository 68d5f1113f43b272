// Confirmed liquidation levels of one symbol from the maker's service: prices where real open
// positions would be liquidated, and the bands where liquidations already happened. The service
// selects the levels; the ladder only draws them. A failure leaves the layer empty.

import { serviceRequest } from "../../shared/serviceRequest";

export interface LiqLevel {
  price: number;
  longUsd: number;
  shortUsd: number;
  usd: number;
  count: number;
}

interface Entry {
  symbol: string;
  levels: LiqLevel[];
  realised: LiqLevel[];
}

let entry: Entry | null = null;
let inFlight: string | null = null;
/** The symbol asked for last: an answer for any other arrives too late to be shown. */
let wanted: string | null = null;
const listeners = new Set<() => void>();

function notify(): void {
  for (const l of [...listeners]) l();
}

function num(v: unknown): number {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) ? n : 0;
}

function parseLevels(list: unknown): LiqLevel[] {
  if (!Array.isArray(list)) return [];
  const out: LiqLevel[] = [];
  for (const raw of list) {
    if (typeof raw !== "object" || raw === null) continue;
    const r = raw as Record<string, unknown>;
    const price = num(r.price);
    if (!(price > 0)) continue;
    out.push({
      price,
      longUsd: num(r.longUsd),
      shortUsd: num(r.shortUsd),
      usd: num(r.usd),
      count: num(r.count),
    });
  }
  return out;
}

/** The price the levels are asked around: the last trade, else the best bid. */
export function liqReferencePrice(book: {
  lastTradePrice: number | null;
  bestBid: () => number | null;
}): number | null {
  return book.lastTradePrice ?? book.bestBid();
}

export async function loadLiqLevels(symbol: string, refPrice: number): Promise<void> {
  if (symbol === "" || !(refPrice > 0)) return;
  wanted = symbol;
  if (entry !== null && entry.symbol !== symbol) {
    // Dropped before anything is fetched, so that one instrument's levels are never drawn on
    // another's ladder.
    entry = null;
    notify();
  }
  if (inFlight === symbol) return;
  inFlight = symbol;
  try {
    const reply = await serviceRequest(
      `/market/liquidation-levels?symbol=${encodeURIComponent(symbol)}` +
        `&price=${encodeURIComponent(String(refPrice))}`,
    );
    const r = typeof reply === "object" && reply !== null ? (reply as Record<string, unknown>) : {};
    if (r.available === true && Array.isArray(r.levels) && wanted === symbol) {
      const realised =
        typeof r.realised === "object" && r.realised !== null
          ? (r.realised as Record<string, unknown>)
          : {};
      entry = {
        symbol,
        levels: parseLevels(r.levels),
        realised: realised.available === true ? parseLevels(realised.levels) : [],
      };
      notify();
    }
  } catch {
    // The ladder works without this layer.
  } finally {
    if (inFlight === symbol) inFlight = null;
  }
}

export function getLiqLevels(symbol: string): readonly LiqLevel[] {
  return entry !== null && entry.symbol === symbol ? entry.levels : [];
}

export function getRealisedLevels(symbol: string): readonly LiqLevel[] {
  return entry !== null && entry.symbol === symbol ? entry.realised : [];
}

export function subscribeLiqLevels(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
