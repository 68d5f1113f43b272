// The lifetime of the radar's walls on a chart: each wall becomes a track born when it started
// resting and last seen in the latest snapshot that carried it. A track stays alive a few seconds
// past its last sighting (the scanner's snapshots come every second or two), then is drawn as a
// vanished wall up to where it was last seen, so a pulled wall leaves its trace on the chart.

import { placeLabels, type MeasureText } from "../../../shared/labelFit";
import type { WallRecord } from "../../radar/walls";

export interface WallTrack {
  /** The side, "|" and the price. */
  key: string;
  price: number;
  side: "bid" | "ask";
  valueUsd: number;
  zscore: number;
  bornMs: number;
  lastSeenMs: number;
  alive: boolean;
}

/** One chart's tracks by key; emptied when the chart's symbol changes. */
export type WallTrackStore = Map<string, WallTrack>;

/** A track is alive while its last sighting is at most this old. */
export const WALL_ALIVE_MS = 4000;
/** A vanished track is forgotten once its last sighting is older than this. */
export const WALL_FORGET_MS = 10 * 60_000;

export type WallInput = Pick<
  WallRecord,
  "symbol" | "side" | "price" | "value_usd" | "zscore" | "lifetime_sec" | "venue"
>;

/** Folds the snapshot that arrived at `snapshotMs` into `store` and answers the tracks to draw,
 *  ordered by birth. Folding the same snapshot again changes nothing, so a frozen feed keeps its
 *  first arrival time and every wall reads as vanished once that is older than the alive window.
 *  With `deadPerSide` > 0 only that many of the most recently vanished tracks of each side are
 *  kept (all alive tracks always are); 0 keeps every vanished track. */
export function updateWallTracks(
  store: WallTrackStore,
  walls: readonly WallInput[],
  nowMs: number,
  deadPerSide: number,
  snapshotMs: number,
): WallTrack[] {
  const present = new Set<string>();
  for (const w of walls) {
    if (!(w.price > 0)) continue;
    const key = `${w.side}|${w.price}`;
    present.add(key);
    const track = store.get(key);
    if (track) {
      track.lastSeenMs = snapshotMs;
      track.valueUsd = w.value_usd;
      track.zscore = w.zscore;
    } else {
      const lifetimeMs = Number.isFinite(w.lifetime_sec) ? w.lifetime_sec * 1000 : 0;
      store.set(key, {
        key,
        price: w.price,
        side: w.side,
        valueUsd: w.value_usd,
        zscore: w.zscore,
        bornMs: Math.max(0, snapshotMs - lifetimeMs),
        lastSeenMs: snapshotMs,
        alive: true,
      });
    }
  }
  const vanished: Record<"bid" | "ask", WallTrack[]> = { bid: [], ask: [] };
  for (const [key, track] of store) {
    if (!present.has(key) && nowMs - track.lastSeenMs > WALL_FORGET_MS) {
      store.delete(key);
      continue;
    }
    track.alive = nowMs - track.lastSeenMs <= WALL_ALIVE_MS;
    if (!track.alive) vanished[track.side].push(track);
  }
  if (deadPerSide > 0) {
    for (const side of ["bid", "ask"] as const) {
      const gone = vanished[side].sort((a, b) => b.lastSeenMs - a.lastSeenMs);
      for (const t of gone.slice(deadPerSide)) store.delete(t.key);
    }
  }
  return [...store.values()].sort((a, b) => a.bornMs - b.bornMs || a.price - b.price);
}

/** One chart's tracker: the host's wall list is a new snapshot whenever it changes identity, so
 *  a frozen feed (the same list again and again) keeps the time it first arrived. */
export class WallTracker {
  private store: WallTrackStore = new Map();
  private symbol = "";
  private walls: readonly WallInput[] | null = null;
  private arrivedMs = 0;

  /** Takes the host's list as it stands; a symbol switch forgets every track. */
  receive(symbol: string, walls: readonly WallInput[], nowMs: number): void {
    if (symbol !== this.symbol) {
      this.symbol = symbol;
      this.store = new Map();
      this.walls = null;
    }
    if (walls !== this.walls) {
      this.walls = walls;
      this.arrivedMs = nowMs;
    }
  }

  /** The tracks to draw at `nowMs`, folding in the last snapshot through `select`. */
  tracks(
    nowMs: number,
    deadPerSide: number,
    select: (walls: readonly WallInput[]) => readonly WallInput[] = (w) => w,
  ): WallTrack[] {
    return updateWallTracks(
      this.store,
      select(this.walls ?? []),
      Math.max(nowMs, this.arrivedMs),
      deadPerSide,
      this.arrivedMs,
    );
  }
}

/** The walls a chart of `symbol` draws: only the coin's own (the host's list may still hold the
 *  previous coin's for a moment after a switch), and with a confirm function only those the
 *  live book stands behind. The host gives the walls of the chart's own book, whichever venue it
 *  is on. */
export function drawableWalls<W extends Pick<WallRecord, "symbol" | "price" | "value_usd">>(
  walls: readonly W[],
  symbol: string,
  confirm?: (price: number, valueUsd: number) => boolean,
): W[] {
  return walls.filter(
    (w) => w.symbol === symbol && (confirm === undefined || confirm(w.price, w.value_usd)),
  );
}

/** "$1.25M" from a million, "$250K" from a thousand, else whole dollars. */
export function wallValueText(usd: number): string {
  if (usd >= 1_000_000) return `$${(usd / 1_000_000).toFixed(2)}M`;
  if (usd >= 1000) return `$${Math.round(usd / 1000)}K`;
  return `$${Math.round(usd)}`;
}

/** A line longer than this carries the z-score in its label. */
const LONG_LINE_PX = 130;

export interface WallShape {
  key: string;
  side: "bid" | "ask";
  alive: boolean;
  /** Birth and end x and the price's y, CSS px in the plot box. */
  x0: number;
  x1: number;
  y: number;
  lineOpacity: number;
  bandHeight: number;
  /** Live walls only: the text, the x its right end sits at and its baseline, 4 px above the
   *  line unless that would print it over a nearer wall's label; none where no room is left for
   *  it in the pane. */
  label: { text: string; x: number; y: number } | null;
}

export interface WallFrame {
  width: number;
  /** The price pane's height: the plot less the volume pane. */
  paneHeight: number;
  /** Unix seconds to x, price to y, in the plot box. */
  xPos: (t: number) => number;
  yPos: (price: number) => number;
  /** The width of a label's text as drawn. */
  measure: MeasureText;
}

/** Where and how each track is drawn: from its birth (clamped to the plot) to the plot's right
 *  edge while alive, to its last sighting once gone; stronger walls (by z-score) draw bolder. */
export function wallShapes(tracks: readonly WallTrack[], f: WallFrame): WallShape[] {
  const out: WallShape[] = [];
  for (const t of tracks) {
    const y = f.yPos(t.price);
    if (!(y >= 0 && y <= f.paneHeight)) continue;
    const bornX = f.xPos(t.bornMs / 1000);
    const endX = t.alive ? f.width : f.xPos(t.lastSeenMs / 1000);
    if (!Number.isFinite(bornX) || !Number.isFinite(endX) || endX < 0 || bornX > f.width) {
      continue;
    }
    const x0 = Math.max(0, bornX);
    const x1 = Math.min(f.width, endX);
    const z = Math.min(1, Math.max(0, (t.zscore - 3) / 12));
    const opacity = (0.14 + 0.5 * z) * (t.alive ? 1 : 0.4);
    let label: WallShape["label"] = null;
    if (t.alive) {
      const head = `${t.side === "bid" ? "BID" : "ASK"} ${wallValueText(t.valueUsd)}`;
      label =
        x1 - x0 > LONG_LINE_PX
          ? { text: `${head} · z${t.zscore.toFixed(1)}`, x: x1, y: y - 4 }
          : { text: head, x: Math.min(x1 + 5, f.width - 4), y: y - 4 };
    }
    out.push({
      key: t.key,
      side: t.side,
      alive: t.alive,
      x0,
      x1,
      y,
      lineOpacity: opacity,
      bandHeight: 6 + 8 * z,
      label,
    });
  }
  placeWallLabels(out, f);
  return out;
}

/** The height a label takes (10 px text with its outline). */
const LABEL_PX = 12;

// Walls a few ticks apart would print their labels over each other: each label is moved clear of
// the ones above it, and one that no longer fits in the pane is not drawn (it printed over the
// volume pane, cut by the plot's edge).
function placeWallLabels(shapes: WallShape[], f: WallFrame): void {
  const boxes = shapes.flatMap((s) =>
    s.label === null
      ? []
      : [{ id: s.key, x: s.label.x, y: s.label.y, w: f.measure(s.label.text), h: LABEL_PX }],
  );
  const placed = placeLabels(boxes, 0, f.paneHeight);
  for (const s of shapes) {
    if (s.label === null) continue;
    const y = placed.get(s.key);
    s.label = y === undefined ? null : { ...s.label, y };
  }
}
