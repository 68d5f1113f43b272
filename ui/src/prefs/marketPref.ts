// Futures or spot for a Binance coin, and from it the venue string on which the interface keys a
// coin's feeds, candle loads, history routes and trade routing ("binance-spot" for a coin on
// spot). Spot is offered only for coins Binance lists on spot with the same price scale.

import { useSyncExternalStore } from "react";
import { parseSymbolScale, tr } from "@halvern/ui";
import { invoke } from "../shared/ipc";
import { BINANCE_SPOT_REST } from "../shared/origins";
import { venueInDevelopment, venueOfSymbol, type Venue } from "../shared/venues";
import { feedVenueFor, subscribeFeedVenue } from "./symbolVenuePref";

export type FeedVenue = Venue | "binance-spot";
export type Market = "futures" | "spot";

export const SYMBOL_MARKET_KEY = "ht.symbolMarket.v1";
/** A cache of the Binance spot USDT symbols, kept out of the settings sync. */
export const BINANCE_SPOT_LIST_KEY = "ht.binanceSpotUsdt.v1";

const SPOT_LIST_MAX_AGE_MS = 86_400_000;
const SPOT_PERMISSION_TTL_MS = 600_000;

let unsaved: Record<string, "spot"> | null = null;
const listeners = new Set<() => void>();

function notify(): void {
  for (const l of [...listeners]) l();
}

function readMarkets(): Record<string, "spot"> {
  if (unsaved !== null) return { ...unsaved };
  const out: Record<string, "spot"> = {};
  try {
    const raw: unknown = JSON.parse(localStorage.getItem(SYMBOL_MARKET_KEY) ?? "null");
    if (typeof raw === "object" && raw !== null && !Array.isArray(raw)) {
      for (const [symbol, market] of Object.entries(raw))
        if (market === "spot") out[symbol] = "spot";
    }
  } catch {
    // A malformed value reads as every coin on futures.
  }
  return out;
}

// ---- The Binance spot list ----

let spotList: ReadonlySet<string> | null = null;
let spotLoading = false;

function storedSpotList(): string[] | null {
  try {
    const raw: unknown = JSON.parse(localStorage.getItem(BINANCE_SPOT_LIST_KEY) ?? "null");
    if (typeof raw !== "object" || raw === null) return null;
    const { at, list } = raw as { at?: unknown; list?: unknown };
    if (typeof at !== "number" || !Array.isArray(list)) return null;
    if (!(Date.now() - at < SPOT_LIST_MAX_AGE_MS)) return null;
    return list.filter((s): s is string => typeof s === "string");
  } catch {
    return null;
  }
}

async function fetchSpotList(): Promise<string[]> {
  const response = await fetch(
    `${BINANCE_SPOT_REST}/api/v3/exchangeInfo?permissions=SPOT&symbolStatus=TRADING`,
  );
  if (!response.ok) throw new Error(`exchangeInfo ${response.status}`);
  const body = (await response.json()) as { symbols?: unknown };
  const symbols = Array.isArray(body?.symbols) ? (body.symbols as unknown[]) : [];
  const out: string[] = [];
  for (const s of symbols) {
    if (typeof s !== "object" || s === null) continue;
    const { symbol, quoteAsset } = s as { symbol?: unknown; quoteAsset?: unknown };
    if (typeof symbol === "string" && quoteAsset === "USDT") out.push(symbol);
  }
  return out;
}

/** At most one load at a time, and none once the list is here; a failed load is tried again on
 *  a later call. */
function ensureSpotList(): void {
  if (spotList !== null || spotLoading) return;
  const stored = storedSpotList();
  if (stored !== null) {
    spotList = new Set(stored);
    return;
  }
  spotLoading = true;
  fetchSpotList().then(
    (list) => {
      spotLoading = false;
      spotList = new Set(list);
      try {
        localStorage.setItem(BINANCE_SPOT_LIST_KEY, JSON.stringify({ at: Date.now(), list }));
      } catch {
        // The list still serves this page.
      }
      notify();
    },
    (err: unknown) => {
      spotLoading = false;
      console.warn("[spotList] load failed:", err);
    },
  );
}

// ---- Venue and market ----

/** The exchange pick, unless that exchange's live feed is out of service. */
export function effectiveFeedVenue(symbol: string): Venue {
  const pick = feedVenueFor(symbol);
  return venueInDevelopment(pick) ? venueOfSymbol(symbol) : pick;
}

/** Null when spot may be chosen, else the reason. Also starts loading the spot list. */
export function spotUnavailableReason(symbol: string): string | null {
  ensureSpotList();
  if (effectiveFeedVenue(symbol) !== "binance") {
    return tr("spot is Binance-only for now — switch the exchange to Binance");
  }
  if (parseSymbolScale(symbol).mult > 1) {
    return tr(
      "a scaled futures contract (e.g. 1000×) quotes a different price than the spot coin — saved levels would not match",
    );
  }
  if (spotList === null) return tr("loading the Binance spot list…");
  if (!spotList.has(symbol)) return tr("not listed on Binance spot");
  return null;
}

export function marketFor(symbol: string): Market {
  return readMarkets()[symbol] === "spot" && spotUnavailableReason(symbol) === null
    ? "spot"
    : "futures";
}

export function setMarket(symbol: string, market: Market): void {
  const markets = readMarkets();
  if (market === "spot") markets[symbol] = "spot";
  else delete markets[symbol];
  try {
    localStorage.setItem(SYMBOL_MARKET_KEY, JSON.stringify(markets));
    unsaved = null;
  } catch {
    unsaved = markets;
  }
  notify();
}

/** Runs on every market change in this window and once when the spot list arrives. */
export function subscribeMarket(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function feedVenueKey(symbol: string): FeedVenue {
  return marketFor(symbol) === "spot" ? "binance-spot" : effectiveFeedVenue(symbol);
}

/** Core events reach every window; a panel takes only those of its own coin and venue. An event
 *  without a venue comes from Binance USD-M futures. */
export function feedEventMatchesKey(
  payload: { symbol?: unknown; venue?: unknown },
  symbol: string,
  venue: string,
): boolean {
  const v =
    payload.venue === undefined || payload.venue === null || payload.venue === ""
      ? "binance"
      : payload.venue;
  return payload.symbol === symbol && v === venue;
}

function subscribeVenueOrMarket(listener: () => void): () => void {
  const a = subscribeFeedVenue(listener);
  const b = subscribeMarket(listener);
  return () => {
    a();
    b();
  };
}

export function useFeedVenueKey(symbol: string): FeedVenue {
  return useSyncExternalStore(subscribeVenueOrMarket, () => feedVenueKey(symbol));
}

// ---- Spot permission of the saved Binance key ----

let permission: { allowed: boolean; at: number } | null = null;
let permissionPending: Promise<boolean> | null = null;

/** Whether the saved Binance key may trade spot; a failure counts as no, and is kept as well. */
export function spotTradingAllowed(): Promise<boolean> {
  if (permission !== null && Date.now() - permission.at < SPOT_PERMISSION_TTL_MS) {
    return Promise.resolve(permission.allowed);
  }
  permissionPending ??= invoke<unknown>("spot_trading_allowed")
    .then(
      (answer) => answer === true,
      () => false,
    )
    .then((allowed) => {
      permission = { allowed, at: Date.now() };
      permissionPending = null;
      return allowed;
    });
  return permissionPending;
}
