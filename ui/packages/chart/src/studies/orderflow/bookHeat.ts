// The resting order book over time: sampled once a second into price buckets about 0.025 % of
// price wide, averaged per candle of whatever timeframe the chart shows, and merged with the
// service's per-minute history. Local samples stay for one hour per symbol, as 32-bit floats.

import { finiteRows, isFiniteNumber, MinuteHistory } from "./minuteHistory";

export interface BookSide {
  bids: ReadonlyMap<number, number>;
  asks: ReadonlyMap<number, number>;
}

export interface BookColumn {
  /** Unix s. */
  t: number;
  /** Index of the first bucket. */
  lo: number;
  q: Float32Array;
  /** One-second samples the column stands for (absent = 1; a service minute = 60). */
  w?: number;
}

export interface BookHistMinute {
  t: number;
  /** Bucket width. */
  s: number;
  /** Mid price. */
  m: number;
  /** [bucket index, average quantity]. */
  r: [number, number][];
}

export interface BookHeatGrid {
  step: number;
  /** Bar start times. */
  bars: number[];
  lo: number;
  rows: number;
  /** bars × rows average sizes, row-major by bar. */
  cells: Float32Array;
  max: number;
}

export interface LiquidityZone {
  price: number;
  avg: number;
}

const MAX_COLUMNS = 3600;
const BAND = 0.02;

/** Rounded up to 1, 2, 5 or 10 × 10^k, never below the tick. */
export function bucketStep(mid: number, tick: number): number {
  const raw = Math.max(mid * 0.00025, tick > 0 ? tick : 0);
  if (!(raw > 0) || !Number.isFinite(raw)) return 0;
  const p = 10 ** Math.floor(Math.log10(raw));
  const m = raw / p;
  const k = m <= 1 + 1e-9 ? 1 : m <= 2 + 1e-9 ? 2 : m <= 5 + 1e-9 ? 5 : 10;
  return k * p;
}

/** Both sides of the book within ±2 % of the mid, summed into buckets of `step`. */
export function sampleBook(
  book: BookSide,
  mid: number,
  step: number,
  t: number,
): BookColumn | null {
  if (!(mid > 0) || !(step > 0)) return null;
  const lo = Math.floor((mid * (1 - BAND)) / step);
  const hi = Math.ceil((mid * (1 + BAND)) / step);
  const q = new Float32Array(hi - lo + 1);
  for (const side of [book.bids, book.asks]) {
    for (const [price, size] of side) {
      // A price on a bucket edge (99.35 / 0.05 = 1986.9999…) belongs to the bucket it opens.
      const i = Math.floor(price / step + 1e-9);
      if (i >= lo && i <= hi && size > 0) q[i - lo]! += size;
    }
  }
  return { t, lo, q };
}

interface LocalStore {
  step: number;
  cols: BookColumn[];
  version: number;
}

const local = new Map<string, LocalStore>();
let localVersion = 0;

/** One sample of the symbol's book; its bucket width is fixed by its first sample. */
export function recordBook(
  symbol: string,
  book: BookSide,
  mid: number,
  tick: number,
  now: number,
): void {
  let store = local.get(symbol);
  const step = store?.step ?? bucketStep(mid, tick);
  const col = sampleBook(book, mid, step, now);
  if (col === null) return;
  if (store === undefined) {
    store = { step, cols: [], version: 0 };
    local.set(symbol, store);
  }
  store.cols.push(col);
  if (store.cols.length > MAX_COLUMNS) store.cols.splice(0, store.cols.length - MAX_COLUMNS);
  store.version = ++localVersion;
}

/** Service minutes the chart did not sample itself, as columns of weight 60 on the local grid. */
export function mergeBookHistory(
  cols: readonly BookColumn[],
  step: number,
  minutes: readonly BookHistMinute[],
): BookColumn[] {
  const sampled = new Set(cols.map((c) => Math.floor(c.t / 60) * 60));
  const out = [...cols];
  for (const m of minutes) {
    if (sampled.has(m.t) || m.r.length === 0) continue;
    const sums = new Map<number, number>();
    for (const [i, q] of m.r) {
      const j = Math.floor((i * m.s) / step + 1e-9);
      sums.set(j, (sums.get(j) ?? 0) + q);
    }
    let lo = Infinity;
    let hi = -Infinity;
    for (const j of sums.keys()) {
      lo = Math.min(lo, j);
      hi = Math.max(hi, j);
    }
    const q = new Float32Array(hi - lo + 1);
    for (const [j, v] of sums) q[j - lo] = v;
    out.push({ t: m.t, lo, q, w: 60 });
  }
  return out.sort((a, b) => a.t - b.t);
}

/** Per bar the weighted average resting size in each bucket over the samples inside it. */
export function aggregateByBar(
  cols: readonly BookColumn[],
  step: number,
  barSec: number,
): BookHeatGrid {
  let lo = Infinity;
  let hi = -Infinity;
  for (const c of cols) {
    lo = Math.min(lo, c.lo);
    hi = Math.max(hi, c.lo + c.q.length - 1);
  }
  if (cols.length === 0 || !(barSec > 0)) {
    return { step, bars: [], lo: 0, rows: 0, cells: new Float32Array(0), max: 0 };
  }
  const rows = hi - lo + 1;
  const bars: number[] = [];
  const weights: number[] = [];
  const sums: Float64Array[] = [];
  for (const c of cols) {
    const bar = Math.floor(c.t / barSec) * barSec;
    if (bars[bars.length - 1] !== bar) {
      bars.push(bar);
      weights.push(0);
      sums.push(new Float64Array(rows));
    }
    const w = c.w ?? 1;
    const s = sums[sums.length - 1]!;
    weights[weights.length - 1]! += w;
    const off = c.lo - lo;
    for (let k = 0; k < c.q.length; k++) s[off + k]! += c.q[k]! * w;
  }
  const cells = new Float32Array(bars.length * rows);
  let max = 0;
  for (let b = 0; b < bars.length; b++) {
    const s = sums[b]!;
    const w = weights[b]!;
    for (let r = 0; r < rows; r++) {
      const v = s[r]! / w;
      cells[b * rows + r] = v;
      if (v > max) max = v;
    }
  }
  return { step, bars, lo, rows, cells, max };
}

const gridCache = new Map<string, { key: string; grid: BookHeatGrid | null }>();

/** The symbol's grid at this bar length, cached until the samples, the bar or the history
 *  change; null with neither local samples nor service minutes. */
export function bookHeatGrid(
  symbol: string,
  barSec: number,
  minutes: readonly BookHistMinute[] = [],
  version = 0,
): BookHeatGrid | null {
  const store = local.get(symbol);
  if (store === undefined && minutes.length === 0) return null;
  // The caller passes only the minutes in view: their span is part of the key, so a pan that
  // keeps the count still rebuilds.
  const span = `${minutes[0]?.t ?? 0}-${minutes[minutes.length - 1]?.t ?? 0}`;
  const key = `${store?.version ?? -1}|${barSec}|${version}|${minutes.length}|${span}`;
  const hit = gridCache.get(symbol);
  if (hit?.key === key) return hit.grid;
  const newest = minutes[minutes.length - 1];
  const step = store?.step ?? (newest ? bucketStep(newest.m, 0) : 0);
  const grid =
    step > 0
      ? aggregateByBar(mergeBookHistory(store?.cols ?? [], step, minutes), step, barSec)
      : null;
  gridCache.set(symbol, { key, grid });
  return grid;
}

/** The cut that keeps the largest `topPct` % of the non-empty cells of bars b0..b1. */
export function topThreshold(grid: BookHeatGrid, b0: number, b1: number, topPct: number): number {
  if (topPct >= 100) return 0;
  const vals: number[] = [];
  for (let b = Math.max(0, b0); b <= Math.min(b1, grid.bars.length - 1); b++) {
    for (let r = 0; r < grid.rows; r++) {
      const v = grid.cells[b * grid.rows + r]!;
      if (v > 0) vals.push(v);
    }
  }
  if (vals.length === 0) return 0;
  vals.sort((a, b) => a - b);
  return vals[Math.min(vals.length - 1, Math.floor(vals.length * (1 - topPct / 100)))]!;
}

/** The `n` rows with the largest average over bars b0..b1; a row next to one already taken is
 *  skipped, so one fat level takes one slot. */
export function liquidityZones(
  grid: BookHeatGrid,
  b0: number,
  b1: number,
  n: number,
): LiquidityZone[] {
  const from = Math.max(0, b0);
  const to = Math.min(b1, grid.bars.length - 1);
  if (to < from) return [];
  const avgs: { r: number; avg: number }[] = [];
  for (let r = 0; r < grid.rows; r++) {
    let sum = 0;
    for (let b = from; b <= to; b++) sum += grid.cells[b * grid.rows + r]!;
    const avg = sum / (to - from + 1);
    if (avg > 0) avgs.push({ r, avg });
  }
  avgs.sort((a, b) => b.avg - a.avg);
  const taken: number[] = [];
  const out: LiquidityZone[] = [];
  for (const { r, avg } of avgs) {
    if (out.length >= n) break;
    if (taken.some((t) => Math.abs(t - r) <= 1)) continue;
    taken.push(r);
    out.push({ price: (grid.lo + r + 0.5) * grid.step, avg });
  }
  return out;
}

/** A service minute {t, s, m, r}, or null; bad rows are dropped. */
export function parseBookMinute(raw: unknown): BookHistMinute | null {
  if (typeof raw !== "object" || raw === null) return null;
  const { t, s, m, r } = raw as Record<string, unknown>;
  if (!isFiniteNumber(t) || !isFiniteNumber(s) || !(s > 0) || !isFiniteNumber(m) || !(m > 0)) {
    return null;
  }
  return { t, s, m, r: finiteRows(r, 2) as [number, number][] };
}

export const bookHistory = new MinuteHistory<BookHistMinute>(
  "/market/bookheat-minutes/",
  parseBookMinute,
);

export function touchBookHistory(
  venue: string,
  symbol: string,
  needFrom: number,
): { minutes: readonly BookHistMinute[]; version: number } {
  const version = bookHistory.touch(venue, symbol, needFrom);
  return { minutes: bookHistory.minutes(venue, symbol), version };
}

/** The minutes loaded so far, without asking for more. */
export function bookHistoryMinutes(
  venue: string,
  symbol: string,
): { minutes: readonly BookHistMinute[]; version: number } {
  return { minutes: bookHistory.minutes(venue, symbol), version: bookHistory.version };
}

export function onBookHistory(listener: () => void): () => void {
  return bookHistory.onChange(listener);
}
