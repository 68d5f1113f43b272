// What the radar panel lists: the walls of switched-on exchanges and visible coins, through the
// one wall filter, in the chosen order and cut to the row limit; the texts of its cells; and the
// explanation of an empty table, which names how many walls each threshold cut.

import type { RadarSettings } from "../../prefs/panelSettings";
import { bookOfWallVenue, countCuts, filterWalls, firstFailedCut, type WallRecord } from "./walls";

export interface RadarScope {
  isHidden(symbol: string): boolean;
  /** The exchanges switched on in the venue picker. */
  venues: ReadonlySet<string>;
}

export interface RadarTable {
  /** Walls of visible coins on switched-on exchanges, before the thresholds. */
  visible: WallRecord[];
  rows: WallRecord[];
}

const SORT_VALUE: Record<RadarSettings["sort"], (w: WallRecord) => number> = {
  value: (w) => -w.value_usd,
  zscore: (w) => -w.zscore,
  dist: (w) => Math.abs(w.distance_pct),
  age: (w) => -w.lifetime_sec,
};

// The exchange of each venue tag, worked out once: the screener's count asks for every wall of
// every frame, and the scanner's frame types are few.
const exchanges = new Map<string | undefined, string>();

/** Whether the wall's book is on a switched-on exchange: a spot book ("spot", "bybit_spot"…)
 *  counts under its exchange. */
function onVenue(w: WallRecord, scope: RadarScope): boolean {
  let exchange = exchanges.get(w.venue);
  if (exchange === undefined) {
    exchange = bookOfWallVenue(w.venue).exchange;
    exchanges.set(w.venue, exchange);
  }
  return scope.venues.has(exchange);
}

/** Walls of visible coins on switched-on exchanges. */
function visibleWalls(walls: readonly WallRecord[], scope: RadarScope): WallRecord[] {
  return walls.filter((w) => !scope.isHidden(w.symbol) && onVenue(w, scope));
}

export function radarTable(
  walls: readonly WallRecord[],
  scope: RadarScope,
  cfg: RadarSettings,
): RadarTable {
  const visible = visibleWalls(walls, scope);
  const key = SORT_VALUE[cfg.sort];
  const rows = filterWalls(visible, cfg)
    .sort((a, b) => key(a) - key(b))
    .slice(0, Math.max(0, cfg.limit));
  return { visible, rows };
}

/** The screener's W column: per coin, the walls the radar list would keep, before its row
 *  limit. */
export function wallCounts(
  walls: readonly WallRecord[],
  scope: RadarScope,
  cfg: RadarSettings,
): Map<string, number> {
  // One pass without intermediate lists: this runs on every frame over every venue's walls.
  const counts = new Map<string, number>();
  const hidden = new Map<string, boolean>();
  for (const w of walls) {
    if (!onVenue(w, scope) || firstFailedCut(w, cfg) !== null) continue;
    let isHidden = hidden.get(w.symbol);
    if (isHidden === undefined) {
      isHidden = scope.isHidden(w.symbol);
      hidden.set(w.symbol, isHidden);
    }
    if (!isHidden) counts.set(w.symbol, (counts.get(w.symbol) ?? 0) + 1);
  }
  return counts;
}

/** The empty table's detail once frames have come: each wall counted under the first threshold
 *  it fails. */
export function cutsDetail(visible: readonly WallRecord[], cfg: RadarSettings): string {
  const cuts = countCuts(visible, cfg);
  let text =
    `${visible.length} walls arrived. Cut by: $${(cfg.minUsd / 1000).toFixed(0)}K min ` +
    `(${cuts.min}) · z≥${cfg.minZScore} (${cuts.z}) · within ${cfg.maxDistPct}% (${cuts.dist})`;
  if (cfg.minLifetimeSec > 0) text += ` · age (${cuts.age})`;
  if (cfg.side !== "all") text += ` · side (${cuts.side})`;
  return `${text}. Loosen them in the panel gear.`;
}

/** Two decimals, four below 1. */
export function wallPriceText(price: number): string {
  return price.toFixed(Math.abs(price) < 1 ? 4 : 2);
}

/** Whole dollars with thousands grouped. */
export function wallDollarsText(usd: number): string {
  return Math.round(usd).toLocaleString("en-US");
}

/** A wall's resting time: "{s}s" under a minute, "{m}m" under an hour, else "{h}h {m}m", or
 *  "{h}h" on the hour. */
export function wallAgeText(lifetimeSec: number): string {
  const s = Math.max(0, Math.floor(lifetimeSec));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return m === 0 ? `${h}h` : `${h}h ${m}m`;
}

/** The side header's cycle: all → bid → ask → all. */
export function nextSide(side: RadarSettings["side"]): RadarSettings["side"] {
  return side === "all" ? "bid" : side === "bid" ? "ask" : "all";
}
