// The tradable universe as the page sees it, read from Binance's public USD-M REST plus the
// coins the maker's venue map lists elsewhere, with each coin's order filters: a Binance symbol's
// from Binance, a coin Binance does not list from its own venue through the core.

import { invoke } from "./ipc";
import { BINANCE_FUTURES_REST } from "./origins";
import { loadVenueMap, venueOfSymbol, venueOnlySymbols, type Venue } from "./venues";

export interface SymbolInfo {
  symbol: string;
  baseAsset: string;
  venue: Venue;
}

export interface SymbolFilters {
  tickSize: number;
  stepSize: number;
  minQty: number;
  minNotionalUsd: number;
}

interface ExchangeFilter {
  filterType?: unknown;
  tickSize?: unknown;
  stepSize?: unknown;
  minQty?: unknown;
  notional?: unknown;
  minNotional?: unknown;
}

interface ExchangeSymbol {
  symbol?: unknown;
  baseAsset?: unknown;
  contractType?: unknown;
  status?: unknown;
  filters?: unknown;
}

let filterCache = new Map<string, SymbolFilters>();

function num(text: unknown, fallback: string): number {
  return Number(typeof text === "string" || typeof text === "number" ? text : fallback);
}

export function parseFilters(filters: unknown): SymbolFilters {
  const list = Array.isArray(filters) ? (filters as ExchangeFilter[]) : [];
  const find = (type: string) => list.find((f) => f?.filterType === type);
  const price = find("PRICE_FILTER");
  const lot = find("LOT_SIZE");
  const notional = find("MIN_NOTIONAL");
  return {
    tickSize: num(price?.tickSize, "0.01"),
    stepSize: num(lot?.stepSize, "0.001"),
    minQty: num(lot?.minQty, "0"),
    minNotionalUsd: num(notional?.notional ?? notional?.minNotional, "5"),
  };
}

// ---- Stable pairs ----

const STABLE_QUOTES = ["USDT", "USDC", "BUSD", "FDUSD", "TUSD", "USD"];
const PEGGED_BASES = new Set([
  "USDC",
  "USDT",
  "BUSD",
  "FDUSD",
  "TUSD",
  "USDP",
  "USDD",
  "DAI",
  "USDE",
  "USD1",
  "PYUSD",
  "EURI",
  "AEUR",
  "USDS",
  "LUSD",
  "GUSD",
  "FRAX",
  "SUSD",
  "USTC",
  "XUSD",
  "RLUSD",
  "USDG",
  "EURT",
  "EURS",
  "EURC",
  "USDX",
  "CUSD",
  "CRVUSD",
  "GHO",
  "USDY",
]);
const HIDDEN_BASES = new Set(["U", "BFUSD"]);

/** A dollar-to-dollar pair, never shown as a coin. */
export function isStablePair(symbol: string | null | undefined): boolean {
  const text = (symbol ?? "").toUpperCase();
  const quote = STABLE_QUOTES.find((q) => text.endsWith(q) && text.length > q.length);
  if (quote === undefined) return false;
  const base = text.slice(0, -quote.length);
  return PEGGED_BASES.has(base) || HIDDEN_BASES.has(base);
}

// ---- Coin colours ----

const PALETTE = [
  "#F5C846",
  "#2CF5A7",
  "#7BCDF5",
  "#FF5C87",
  "#BD9CE0",
  "#F59B4A",
  "#5CD6D6",
  "#E0729C",
  "#8FE05C",
  "#5C8FE0",
];

/** A stable colour per coin: the same for every quote of one base. */
export function symbolColor(symbol: string): string {
  const base = symbol.replace(/(USDT|USDC|BUSD|FDUSD)$/i, "") || symbol;
  let h = 0;
  for (let i = 0; i < base.length; i++) h = (Math.imul(h, 31) + base.charCodeAt(i)) >>> 0;
  return PALETTE[h % PALETTE.length] as string;
}

// ---- Universe ----

const byLocale = (a: SymbolInfo, b: SymbolInfo) => a.symbol.localeCompare(b.symbol);

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function fetchExchangeInfo(): Promise<{ symbols?: unknown }> {
  for (let attempt = 1; ; attempt++) {
    try {
      const response = await fetch(`${BINANCE_FUTURES_REST}/fapi/v1/exchangeInfo`);
      if (!response.ok) throw new Error(`exchangeInfo ${response.status}`);
      const body: unknown = await response.json();
      return typeof body === "object" && body !== null ? body : {};
    } catch (err) {
      console.warn(`[universe] attempt ${attempt} failed:`, err);
      // One failed fetch at start would leave the whole run without filters, so there is no last
      // attempt: 1 s, 2 s, 4 s, 8 s, then every 15 s.
      await sleep(Math.min(15_000, 1000 * 2 ** (attempt - 1)));
    }
  }
}

async function loadUniverse(): Promise<SymbolInfo[]> {
  const info = await fetchExchangeInfo();
  const symbols = (Array.isArray(info.symbols) ? info.symbols : []) as ExchangeSymbol[];
  const filters = new Map<string, SymbolFilters>();
  for (const s of symbols) {
    if (typeof s?.symbol === "string") filters.set(s.symbol, parseFilters(s.filters));
  }
  filterCache = filters;

  const binance: SymbolInfo[] = symbols
    .filter(
      (s) =>
        typeof s?.symbol === "string" &&
        s.contractType === "PERPETUAL" &&
        s.status === "TRADING" &&
        !isStablePair(s.symbol),
    )
    .map((s) => ({
      symbol: s.symbol as string,
      baseAsset: typeof s.baseAsset === "string" ? s.baseAsset : "",
      venue: "binance" as const,
    }))
    .sort(byLocale);

  await loadVenueMap();
  const onBinance = new Set(binance.map((s) => s.symbol));
  const others: SymbolInfo[] = venueOnlySymbols()
    .filter((s) => !onBinance.has(s) && !isStablePair(s))
    .map((s) => ({ symbol: s, baseAsset: s.replace(/USDT$/, ""), venue: venueOfSymbol(s) }));

  return [...binance, ...others].sort(byLocale);
}

let pending: Promise<SymbolInfo[]> | null = null;

/** The tradable universe, sorted by symbol. Resolves only with a success; callers that ask while
 *  a fetch is under way share it. */
export function fetchTradableUniverse(): Promise<SymbolInfo[]> {
  pending ??= loadUniverse().finally(() => {
    pending = null;
  });
  return pending;
}

// The filters of coins Binance does not list, by symbol, and the reads under way.
const venueFilters = new Map<string, SymbolFilters>();
const venueFilterReads = new Map<string, Promise<SymbolFilters | null>>();

/** The core's answer of `venue_filters`, or null when it is not one. The venues give no minimum
 *  order value here: one they hold is their own refusal's to tell. */
export function parseVenueFilters(answer: unknown): SymbolFilters | null {
  if (typeof answer !== "object" || answer === null) return null;
  const { tickSize, stepSize, minQty } = answer as Record<string, unknown>;
  const positive = (v: unknown) => typeof v === "number" && Number.isFinite(v) && v > 0;
  if (!positive(tickSize) || !positive(stepSize)) return null;
  return {
    tickSize: tickSize as number,
    stepSize: stepSize as number,
    minQty: positive(minQty) ? (minQty as number) : 0,
    minNotionalUsd: 0,
  };
}

function readVenueFilters(symbol: string, venue: Venue): Promise<SymbolFilters | null> {
  let read = venueFilterReads.get(symbol);
  if (read) return read;
  read = invoke<unknown>("venue_filters", { symbol, venue }).then(
    (answer) => {
      const filters = parseVenueFilters(answer);
      if (filters) venueFilters.set(symbol, filters);
      else venueFilterReads.delete(symbol);
      return filters;
    },
    (err: unknown) => {
      // Asked again by the next call.
      venueFilterReads.delete(symbol);
      console.warn(`[filters] ${symbol} on ${venue}:`, err);
      return null;
    },
  );
  venueFilterReads.set(symbol, read);
  return read;
}

/** The filters of a symbol: Binance's, or its own venue's for a coin Binance does not list; null
 *  until they have arrived (the first call for such a coin starts their read). */
export function getSymbolFilters(symbol: string): SymbolFilters | null {
  const filters = filterCache.get(symbol) ?? venueFilters.get(symbol) ?? null;
  if (filters === null) {
    const venue = venueOfSymbol(symbol);
    if (venue !== "binance") void readVenueFilters(symbol, venue);
  }
  return filters;
}

/** Resolves once the symbol's filters are here (null when they cannot be had now): the universe
 *  first, then, for a coin Binance does not list, its venue's. */
export async function loadSymbolFilters(symbol: string): Promise<SymbolFilters | null> {
  await fetchTradableUniverse();
  const known = filterCache.get(symbol) ?? venueFilters.get(symbol);
  if (known) return known;
  const venue = venueOfSymbol(symbol);
  return venue === "binance" ? null : readVenueFilters(symbol, venue);
}

export function searchSymbols(universe: readonly SymbolInfo[], query: string): SymbolInfo[] {
  const q = query.trim().toUpperCase();
  if (q === "") return [...universe];
  return universe.filter((s) => s.symbol.includes(q));
}

/** Whether a symbol that came from outside (a service or stream record) has the neutral form this
 *  terminal keys everything on: 2 to 20 upper-case letters or digits. Records failing it are
 *  dropped, so no odd text reaches a storage key, a URL or a table row. */
export function isWireSymbol(value: unknown): value is string {
  return typeof value === "string" && /^[A-Z0-9]{2,20}$/.test(value);
}
