// The radar's walls: large resting limit orders that the market scanner reports. One record
// shape, one reading of the scanner's records, and the one filter that the radar list, the
// screener's wall count and every ladder and chart overlay share, so that a wall cut from the
// list is never drawn anywhere else.

import type { RadarSettings } from "../../prefs/panelSettings";
import { isStablePair, isWireSymbol } from "../../shared/symbols";

export interface WallRecord {
  symbol: string;
  side: "bid" | "ask";
  price: number;
  quantity: number;
  value_usd: number;
  /** Signed distance from the mid price, percent. */
  distance_pct: number;
  zscore: number;
  /** How long the wall has rested, seconds; 0 when the scanner did not say. */
  lifetime_sec: number;
  intensity?: number;
  mid_price?: number;
  /** "binance" for the USD-M frames, else the frame type's suffix ("bybit", "spot", "bybit_spot"…). */
  venue?: string;
}

export interface GlobalUpdateFrame {
  type: "global_update";
  ts: number;
  count: number;
  data: WallRecord[];
}

export const WALL_FRAME_TYPE = "global_update";

/** The venue tag of a wall frame type, or null when the type is not a wall frame. */
export function venueOfFrameType(type: unknown): string | null {
  if (type === WALL_FRAME_TYPE) return "binance";
  if (typeof type !== "string" || !type.startsWith(`${WALL_FRAME_TYPE}_`)) return null;
  const venue = type.slice(WALL_FRAME_TYPE.length + 1);
  return /^[a-z0-9_]{1,20}$/.test(venue) ? venue : null;
}

const isFiniteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

// The symbol test runs for every record of every frame, over a few hundred distinct coins.
const symbolVerdicts = new Map<string, boolean>();
const SYMBOL_VERDICTS_MAX = 20_000;

function isListableSymbol(symbol: unknown): symbol is string {
  if (typeof symbol !== "string") return false;
  let ok = symbolVerdicts.get(symbol);
  if (ok === undefined) {
    ok = isWireSymbol(symbol) && !isStablePair(symbol);
    if (symbolVerdicts.size >= SYMBOL_VERDICTS_MAX) symbolVerdicts.clear();
    symbolVerdicts.set(symbol, ok);
  }
  return ok;
}

/** One scanner record as a wall of `venue`, or null when it is not a well-formed wall of a
 *  tradable pair: a neutral symbol, a known side, finite numbers (the optional ones finite when
 *  present), and not a dollar-to-dollar pair. */
export function readWall(raw: unknown, venue: string): WallRecord | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as Record<string, unknown>;
  if (!isListableSymbol(r.symbol)) return null;
  if (r.side !== "bid" && r.side !== "ask") return null;
  const { price, quantity, value_usd, distance_pct, zscore } = r;
  if (
    !isFiniteNumber(price) ||
    !isFiniteNumber(quantity) ||
    !isFiniteNumber(value_usd) ||
    !isFiniteNumber(distance_pct) ||
    !isFiniteNumber(zscore)
  ) {
    return null;
  }
  for (const key of ["lifetime_sec", "intensity", "mid_price"] as const) {
    if (r[key] !== undefined && r[key] !== null && !isFiniteNumber(r[key])) return null;
  }
  const wall: WallRecord = {
    symbol: r.symbol,
    side: r.side,
    price,
    quantity,
    value_usd,
    distance_pct,
    zscore,
    lifetime_sec: isFiniteNumber(r.lifetime_sec) ? r.lifetime_sec : 0,
    venue,
  };
  if (isFiniteNumber(r.intensity)) wall.intensity = r.intensity;
  if (isFiniteNumber(r.mid_price)) wall.mid_price = r.mid_price;
  return wall;
}

/** The book a wall was seen in: its exchange (a venue of the venue picker) and whether it is
 *  that exchange's spot book. The scanner tags Binance spot "spot" and another exchange's spot
 *  book "<exchange>_spot". */
export function bookOfWallVenue(venue: string | undefined): { exchange: string; spot: boolean } {
  const v = venue ?? "binance";
  if (v === "spot") return { exchange: "binance", spot: true };
  if (v.endsWith("_spot")) return { exchange: v.slice(0, -"_spot".length), spot: true };
  return { exchange: v, spot: false };
}

/** The venue tag of the walls of a panel's book, from the key its feed runs under: Binance
 *  spot's book is the scanner's "spot". */
export function wallVenueOfFeed(feedVenue: string): string {
  return feedVenue === "binance-spot" ? "spot" : feedVenue;
}

/** The walls of one symbol on one venue; the venue must match exactly ("bybit" never takes
 *  "bybit_spot"), and a wall without a venue is a Binance USD-M wall. */
export function wallsForSymbol(
  frame: GlobalUpdateFrame | null,
  symbol: string,
  venue = "binance",
): WallRecord[] {
  if (!frame) return [];
  return frame.data.filter((w) => w.symbol === symbol && (w.venue ?? "binance") === venue);
}

export type WallFilter = Pick<
  RadarSettings,
  "minUsd" | "minZScore" | "maxDistPct" | "side" | "minLifetimeSec"
>;

/** The threshold a wall fails first, in the order size, z-score, distance, age, side; null when
 *  it passes them all. The radar's empty table counts the cut walls by this. */
export function firstFailedCut(
  w: WallRecord,
  cfg: WallFilter,
): "min" | "z" | "dist" | "age" | "side" | null {
  if (!(w.value_usd >= cfg.minUsd)) return "min";
  if (!(w.zscore >= cfg.minZScore)) return "z";
  if (!(Math.abs(w.distance_pct) <= cfg.maxDistPct)) return "dist";
  if (!((w.lifetime_sec ?? 0) >= cfg.minLifetimeSec)) return "age";
  if (cfg.side !== "all" && w.side !== cfg.side) return "side";
  return null;
}

export function filterWalls(walls: readonly WallRecord[], cfg: WallFilter): WallRecord[] {
  return walls.filter((w) => firstFailedCut(w, cfg) === null);
}

export type WallCuts = Record<"min" | "z" | "dist" | "age" | "side", number>;

/** How many walls each threshold cut, each wall counted once under the first it fails. */
export function countCuts(walls: readonly WallRecord[], cfg: WallFilter): WallCuts {
  const cuts: WallCuts = { min: 0, z: 0, dist: 0, age: 0, side: 0 };
  for (const w of walls) {
    const cut = firstFailedCut(w, cfg);
    if (cut !== null) cuts[cut] += 1;
  }
  return cuts;
}

/** Median notional of the walls: the mean of the middle two for an even count, 0 for none. */
export function medianValueUsd(walls: readonly Pick<WallRecord, "value_usd">[]): number {
  if (walls.length === 0) return 0;
  const values = walls.map((w) => w.value_usd).sort((a, b) => a - b);
  const mid = values.length >> 1;
  return values.length % 2 === 1 ? values[mid]! : (values[mid - 1]! + values[mid]!) / 2;
}

/** A wall stands out when it is at least five times the median of the walls shown with it. */
export function isHighlightWorthy(wall: Pick<WallRecord, "value_usd">, median: number): boolean {
  return median > 0 && wall.value_usd >= 5 * median;
}

export interface BookSides {
  bids: Iterable<readonly [number, number]>;
  asks: Iterable<readonly [number, number]>;
}

/** Whether the live book stands behind a wall the scanner reports: the largest level notional of
 *  either side within 0.15 % of the wall's price is at least 40 % of the wall's value and at
 *  least 25 times the price. The scanner sees the venue a moment earlier or later than the book
 *  shown, so a wall is only drawn as real once the book agrees. */
export function confirmWall(book: BookSides, price: number, valueUsd: number): boolean {
  if (!(price > 0)) return false;
  let largest = 0;
  for (const side of [book.bids, book.asks]) {
    for (const [p, q] of side) {
      if (Math.abs(p - price) / price < 0.0015) largest = Math.max(largest, p * q);
    }
  }
  return largest >= 0.4 * valueUsd && largest >= 25 * price;
}
