// The funding feed: the rate, mark and index price and the next funding time of a symbol, from
// the maker's service and, when that gives nothing usable, from Binance's public premium index.
// Answers are cached per symbol for one poll period less a second, so the ladder, the funding
// auto-close and the chart share one request.

import { useEffect, useState } from "react";
import { BINANCE_FUTURES_REST } from "../shared/origins";
import { serviceRequest } from "../shared/serviceRequest";

export interface Funding {
  /** A fraction: 0.0001 is 0.01 %. */
  rate: number;
  markPrice: number;
  /** The index price; the mark price when the index is missing. */
  lastPrice: number;
  /** Milliseconds since the epoch. */
  nextFundingTime: number;
}

export const FUNDING_POLL_MS = 20_000;
const CACHE_MS = 19_000;

const cache = new Map<string, { data: Funding; at: number }>();

/** A number written as a JSON number or as a numeric string; NaN otherwise. */
function numeric(v: unknown): number {
  if (typeof v === "number") return v;
  if (typeof v === "string" && v.trim() !== "") return Number(v);
  return NaN;
}

function orZero(n: number): number {
  return Number.isFinite(n) ? n : 0;
}

function fromService(reply: unknown): Funding | null {
  if (typeof reply !== "object" || reply === null) return null;
  const f = (reply as { funding?: unknown }).funding;
  if (typeof f !== "object" || f === null) return null;
  const r = f as Record<string, unknown>;
  const markPrice = numeric(r.markPrice);
  if (!(markPrice > 0) || !Number.isFinite(markPrice)) return null;
  const index = orZero(numeric(r.indexPrice));
  return {
    rate: orZero(numeric(r.rate)),
    markPrice,
    lastPrice: index !== 0 ? index : markPrice,
    nextFundingTime: orZero(numeric(r.nextFundingTime)),
  };
}

function fromPremiumIndex(body: unknown): Funding | null {
  if (typeof body !== "object" || body === null) return null;
  const r = body as Record<string, unknown>;
  const markPrice = numeric(r.markPrice);
  if (!(markPrice > 0) || !Number.isFinite(markPrice)) return null;
  const index = orZero(numeric(r.indexPrice));
  return {
    rate: orZero(numeric(r.lastFundingRate)),
    markPrice,
    lastPrice: index !== 0 ? index : markPrice,
    nextFundingTime: orZero(numeric(r.nextFundingTime)),
  };
}

async function askService(symbol: string): Promise<Funding | null> {
  try {
    return fromService(await serviceRequest(`/market/funding/${encodeURIComponent(symbol)}`));
  } catch {
    return null;
  }
}

async function askBinance(symbol: string): Promise<Funding | null> {
  try {
    const response = await fetch(
      `${BINANCE_FUTURES_REST}/fapi/v1/premiumIndex?symbol=${encodeURIComponent(symbol)}`,
    );
    if (!response.ok) return null;
    return fromPremiumIndex(await response.json());
  } catch {
    return null;
  }
}

export async function fetchFundingOnce(symbol: string, force = false): Promise<Funding | null> {
  const cached = cache.get(symbol);
  if (!force && cached !== undefined && Date.now() - cached.at < CACHE_MS) return cached.data;
  const data = (await askService(symbol)) ?? (await askBinance(symbol));
  if (data !== null) {
    cache.set(symbol, { data, at: Date.now() });
    return data;
  }
  return cache.get(symbol)?.data ?? null;
}

/** The symbol's funding, polled while mounted. Only usable answers replace the value, so after a
 *  change of symbol the previous value stays until the new symbol's first answer. */
export function useFunding(symbol: string): Funding | null {
  const [funding, setFunding] = useState<Funding | null>(() => cache.get(symbol)?.data ?? null);
  useEffect(() => {
    let alive = true;
    const poll = () => {
      void fetchFundingOnce(symbol).then((f) => {
        if (alive && f !== null) setFunding(f);
      });
    };
    poll();
    const timer = setInterval(poll, FUNDING_POLL_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [symbol]);
  return funding;
}

/** Time to the next funding: "2h 45m", or only the minutes below an hour. */
export function fundingCountdown(nextMs: number, now = Date.now()): string {
  const s = Math.max(0, Math.round((nextMs - now) / 1000));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}h ${m}m` : `${m}m`;
}
