// The screener's rows: which coins of the universe show, what each row carries, how they sort and
// how their numbers read. Pure, so the panel only feeds it and draws the result.

import type { ScreenerSettings } from "../prefs/panelSettings";
import type { SymbolInfo } from "../shared/symbols";
import type { Ticker24h } from "../shared/tickers";
import type { Venue } from "../shared/venues";
import { nearestAlert, type AlertLevel, type NearestAlert } from "./screener/alerts";
import type { BotSighting } from "./screener/bots";
import type { Impulse } from "./screener/impulses";
import { passesScreener } from "./screener/screenerFilter";

export interface WatchRow {
  symbol: string;
  venue: Venue;
  ticker?: Ticker24h;
  walls: number;
  alert: NearestAlert | null;
  impulse: Impulse | null;
  bot: BotSighting | null;
  group: string | null;
}

/** What the signal stores know of a coin; the radar, alerts, impulses, bots and colour groups. */
export interface WatchSources {
  isHidden(symbol: string): boolean;
  /** The armed chart alerts of every symbol; read once per rebuild. */
  armedAlerts(): readonly AlertLevel[];
  impulseFor(symbol: string): Impulse | null;
  botFor(symbol: string): BotSighting | null;
  groupOf(symbol: string): string | null;
  /** Group ids in the order of the group palette. */
  groupOrder: readonly string[];
  groupColor(group: string): string;
  groupLabel(group: string): string;
  hideSymbol(symbol: string): void;
  /** The group menu's choice: the coin's own group takes it out, another puts it there. */
  chooseGroup(symbol: string, group: string): void;
  /** Calls the listener on every change of impulses, bots or symbol tags. */
  subscribe(listener: () => void): () => void;
}

export type WatchSortKey =
  | "symbol"
  | "price"
  | "changePct"
  | "quoteVolume"
  | "walls"
  | "alert"
  | "impulse"
  | "bot"
  | "group";

export interface WatchSort {
  key: WatchSortKey;
  dir: "asc" | "desc";
}

export const INITIAL_SORT: WatchSort = { key: "quoteVolume", dir: "desc" };
export const MAX_DRAWN_ROWS = 400;

/** A header click: the same key flips, a new key starts ascending for text-like columns. */
export function nextSort(current: WatchSort, key: WatchSortKey): WatchSort {
  if (current.key === key) return { key, dir: current.dir === "asc" ? "desc" : "asc" };
  return { key, dir: key === "symbol" || key === "group" ? "asc" : "desc" };
}

export interface WatchInput {
  universe: readonly SymbolInfo[];
  tickers: ReadonlyMap<string, Ticker24h>;
  walls: ReadonlyMap<string, number>;
  search: string;
  screener: ScreenerSettings;
  venues: ReadonlySet<Venue>;
  sources: WatchSources;
  now: number;
}

export interface WatchRows {
  rows: WatchRow[];
  /** Coins the group and screener filters took out (hidden coins are not counted). */
  hiddenByFilters: number;
}

export function buildRows(input: WatchInput): WatchRows {
  const { universe, tickers, walls, screener, venues, sources, now } = input;
  const q = input.search.trim().toUpperCase();
  const alerts = sources.armedAlerts();
  let rows: WatchRow[] = [];
  for (const info of universe) {
    if (!venues.has(info.venue)) continue;
    // The other venues' coins have no ticker in this feed; they appear only for a search.
    if (info.venue !== "binance" && q.length < 2) continue;
    if (q !== "" && !info.symbol.includes(q) && !info.baseAsset.toUpperCase().includes(q)) {
      continue;
    }
    if (sources.isHidden(info.symbol)) continue;
    const ticker = tickers.get(info.symbol);
    rows.push({
      symbol: info.symbol,
      venue: info.venue,
      ticker,
      walls: walls.get(info.symbol) ?? 0,
      alert: ticker ? nearestAlert(info.symbol, ticker.last, alerts) : null,
      impulse: sources.impulseFor(info.symbol),
      bot: sources.botFor(info.symbol),
      group: sources.groupOf(info.symbol),
    });
  }
  if (q !== "") return { rows, hiddenByFilters: 0 };
  if (screener.onlyGroups.length > 0) {
    rows = rows.filter((r) => r.group !== null && screener.onlyGroups.includes(r.group));
  }
  const grouped = rows.length;
  rows = rows.filter((r) =>
    passesScreener(
      {
        symbol: r.symbol,
        price: r.ticker?.last ?? null,
        changePct: r.ticker?.changePct ?? null,
        quoteVolume: r.ticker?.quoteVolume ?? null,
        walls: r.walls,
        alert: r.alert,
        impulse: r.impulse,
        bot: r.bot,
      },
      screener,
      now,
    ),
  );
  return { rows, hiddenByFilters: grouped - rows.length };
}

function sortValue(r: WatchRow, key: Exclude<WatchSortKey, "symbol" | "group">): number {
  switch (key) {
    case "price":
      return r.ticker?.last ?? -1;
    case "changePct":
      return r.ticker?.changePct ?? -999;
    case "quoteVolume":
      return r.ticker?.quoteVolume ?? -1;
    case "walls":
      return r.walls;
    case "alert":
      // Descending puts the nearest alerts first, on either side.
      return r.alert ? -Math.abs(r.alert.distPct) : -1e9;
    case "impulse":
      return r.impulse ? Math.abs(r.impulse.changePct) : -1;
    case "bot":
      return r.bot ? r.bot.totalUsd : -1;
  }
}

/** Sorted copy; equal values keep the universe's order (the sort is stable). */
export function sortRows(
  rows: readonly WatchRow[],
  sort: WatchSort,
  groupOrder: readonly string[],
): WatchRow[] {
  const sign = sort.dir === "asc" ? 1 : -1;
  const volume = (r: WatchRow) => r.ticker?.quoteVolume ?? -1;
  if (sort.key === "group") {
    const rank = (r: WatchRow) => (r.group === null ? -1 : groupOrder.indexOf(r.group));
    return [...rows].sort((a, b) => {
      const ra = rank(a);
      const rb = rank(b);
      if (ra !== rb) {
        // Ungrouped rows last in both directions.
        if (ra < 0) return 1;
        if (rb < 0) return -1;
        return (ra - rb) * sign;
      }
      return volume(b) - volume(a);
    });
  }
  if (sort.key === "symbol") {
    return [...rows].sort((a, b) => a.symbol.localeCompare(b.symbol) * sign);
  }
  const key = sort.key;
  return [...rows].sort((a, b) => (sortValue(a, key) - sortValue(b, key)) * sign);
}

/** Last price: more decimals the smaller the price. */
export function priceText(last: number): string {
  const abs = Math.abs(last);
  const decimals = abs >= 1000 ? 1 : abs >= 1 ? 3 : abs >= 0.01 ? 5 : 8;
  return last.toFixed(decimals);
}

/** Compact dollars: 1.3B, 34M, 6K, 420. */
export function compactUsd(value: number): string {
  const abs = Math.abs(value);
  if (abs >= 1e9) return `${(value / 1e9).toFixed(1)}B`;
  if (abs >= 1e6) return `${(value / 1e6).toFixed(0)}M`;
  if (abs >= 1e3) return `${(value / 1e3).toFixed(0)}K`;
  return value.toFixed(0);
}

/** "+" for zero and above, one decimal. */
export function signedText(value: number, decimals = 1): string {
  return `${value >= 0 ? "+" : ""}${value.toFixed(decimals)}`;
}

/** An impulse's age: seconds under a minute, minutes under an hour, else hours with a decimal. */
export function ageShort(ms: number): string {
  const s = ms / 1000;
  if (s < 60) return `${Math.round(s)}s`;
  if (s < 3600) return `${Math.round(s / 60)}m`;
  return `${(s / 3600).toFixed(1)}h`;
}

/** The symbol as the table shows it: its first "USDT" removed. */
export function shortSymbol(symbol: string): string {
  return symbol.replace("USDT", "");
}
