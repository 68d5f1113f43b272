// The exchanges a coin's data can come from, the maker's map of coins that are not on Binance,
// and the trader's choice of which venues the screener, radar and symbol search scan.

import { useSyncExternalStore } from "react";
import { API_ORIGIN } from "./origins";

export type Venue = "binance" | "bybit" | "okx" | "bitget";

export const ALL_VENUES: readonly Venue[] = ["binance", "bybit", "okx", "bitget"];
/** The venues on which the interface offers order entry. */
export const TRADABLE_VENUES: readonly Venue[] = ALL_VENUES;

export const VENUE_LABEL: Readonly<Record<Venue, string>> = {
  binance: "Binance",
  bybit: "Bybit",
  okx: "OKX",
  bitget: "Bitget",
};
export const VENUE_TAG: Readonly<Record<Venue, string>> = {
  binance: "BN",
  bybit: "BY",
  okx: "OK",
  bitget: "BG",
};
export const VENUE_COLOR: Readonly<Record<Venue, string>> = {
  binance: "#f0b90b",
  bybit: "#f7a600",
  okx: "#8b7cff",
  bitget: "#2CF5A7",
};

/** Venues whose live book and ladder feed is switched off at present: none, now that the core
 *  streams OKX, Bybit and Bitget as it streams Binance. */
export const DEV_VENUES: readonly Venue[] = [];

export function isVenue(v: unknown): v is Venue {
  return typeof v === "string" && (ALL_VENUES as readonly string[]).includes(v);
}

export function venueInDevelopment(v: string): boolean {
  return (DEV_VENUES as readonly string[]).includes(v);
}

let venueMap: Record<string, Venue> = {};
let venueMapText = "{}";
let listings: Record<string, Venue[]> = {};
const venueMapListeners = new Set<() => void>();

/** Runs after every load of the maker's venue map: the coins' listings, and so which exchange
 *  picks hold, may have changed. */
export function subscribeVenueMap(listener: () => void): () => void {
  venueMapListeners.add(listener);
  return () => venueMapListeners.delete(listener);
}

function parseVenueAnswer(body: unknown): {
  venues: Record<string, Venue>;
  listings: Record<string, Venue[]>;
} {
  const obj = typeof body === "object" && body !== null ? (body as Record<string, unknown>) : {};
  const venues: Record<string, Venue> = {};
  const lists: Record<string, Venue[]> = {};
  const rawVenues = obj.venues;
  if (typeof rawVenues === "object" && rawVenues !== null) {
    for (const [symbol, v] of Object.entries(rawVenues)) if (isVenue(v)) venues[symbol] = v;
  }
  const rawLists = obj.listings;
  if (typeof rawLists === "object" && rawLists !== null) {
    for (const [symbol, list] of Object.entries(rawLists)) {
      if (Array.isArray(list)) lists[symbol] = list.filter(isVenue);
    }
  }
  return { venues, listings: lists };
}

/** Fetches the maker's venue map; a failure is logged and keeps the previous maps. */
export async function loadVenueMap(): Promise<void> {
  try {
    const response = await fetch(`${API_ORIGIN}/market/venues`, {
      headers: { "Content-Type": "application/json" },
    });
    if (!response.ok) throw new Error(`${response.status} ${response.statusText}`.trim());
    const parsed = parseVenueAnswer(await response.json());
    venueMap = parsed.venues;
    venueMapText = JSON.stringify(parsed.venues);
    listings = parsed.listings;
  } catch (err) {
    console.warn("[venueMap] load failed:", err);
    return;
  }
  for (const l of [...venueMapListeners]) l();
}

/** The coin's base listing: the price scale of every saved level, drawing and alert. */
export function venueOfSymbol(symbol: string): Venue {
  return venueMap[symbol] ?? "binance";
}

export function venuesOfSymbol(symbol: string): Venue[] {
  const base = venueOfSymbol(symbol);
  const listed = listings[symbol];
  if (!listed) return [base];
  return [base, ...listed.filter((v) => v !== base)];
}

export function venueOnlySymbols(): string[] {
  return Object.keys(venueMap);
}

/** Every coin's base listing off Binance as one comparable text: it changes only when a coin's
 *  base listing does. */
export function baseListingsText(): string {
  return venueMapText;
}

// ---- Active venues ----

export const ACTIVE_VENUES_KEY = "ht.search.venues.v2";
export const OLD_ACTIVE_VENUES_KEY = "ht.search.venues";

const venueListeners = new Set<() => void>();
let snapshot: ReadonlySet<Venue> | null = null;

function parseVenueList(text: string | null): Venue[] | null {
  if (text === null) return null;
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed.filter(isVenue) : null;
  } catch {
    return null;
  }
}

function readActive(): Set<Venue> {
  try {
    const current = parseVenueList(localStorage.getItem(ACTIVE_VENUES_KEY));
    if (current && current.length > 0) return new Set(current);
    // The older key once held the venues searched besides Binance.
    const older = parseVenueList(localStorage.getItem(OLD_ACTIVE_VENUES_KEY));
    if (older && older.length > 0) return new Set<Venue>(["binance", ...older]);
  } catch {
    // Unreadable storage counts as every venue.
  }
  return new Set(ALL_VENUES);
}

export function getActiveVenues(): Set<Venue> {
  return readActive();
}

export function setActiveVenues(set: ReadonlySet<Venue>): void {
  const list = ALL_VENUES.filter((v) => set.has(v));
  try {
    localStorage.setItem(ACTIVE_VENUES_KEY, JSON.stringify(list.length > 0 ? list : ALL_VENUES));
  } catch {
    // The change reaches this page's subscribers all the same.
  }
  snapshot = null;
  for (const l of [...venueListeners]) l();
}

/** Switches one venue; the last venue on stays on. */
export function toggleVenue(venue: Venue): void {
  const set = readActive();
  if (set.has(venue)) {
    if (set.size === 1) return;
    set.delete(venue);
  } else {
    set.add(venue);
  }
  setActiveVenues(set);
}

export function subscribeVenues(listener: () => void): () => void {
  venueListeners.add(listener);
  return () => venueListeners.delete(listener);
}

function activeSnapshot(): ReadonlySet<Venue> {
  snapshot ??= readActive();
  return snapshot;
}

export function useActiveVenues(): ReadonlySet<Venue> {
  return useSyncExternalStore(subscribeVenues, activeSnapshot);
}
