// Where volume or time accumulated: the fixed-range volume profile of a time range, the TPO
// (market profile) of the current period and the volume-swing (Weis) waves. Pure functions of
// the candles; the chart panel decides when to run them and its plugins paint the results.

import type { ChartCandle } from "../adapter";

export interface FrvpLevel {
  /** Bucket centre. */
  price: number;
  priceBottom: number;
  priceTop: number;
  volume: number;
  /** 0..1 relative to the POC bucket. */
  normVol: number;
  /** Share of the bucket's volume from bars closing at or above their open. */
  bullFrac: number;
}

export interface FrvpResult {
  /** Non-empty buckets, ascending. */
  levels: FrvpLevel[];
  poc: number | null;
  vah: number | null;
  val: number | null;
  /** Low-volume node prices. */
  lvns: number[];
  totalVolume: number;
  minPrice: number;
  maxPrice: number;
}

const VALUE_AREA = 0.7;
const LVN_FRACTION = 0.15;

function emptyFrvp(minPrice: number, maxPrice: number): FrvpResult {
  return {
    levels: [],
    poc: null,
    vah: null,
    val: null,
    lvns: [],
    totalVolume: 0,
    minPrice,
    maxPrice,
  };
}

/** The first index of the strictly largest value. */
function firstMax(values: ArrayLike<number>): number {
  let at = 0;
  for (let i = 1; i < values.length; i++) if (values[i]! > values[at]!) at = i;
  return at;
}

/** The volume of the bars in [from, to] distributed over `levelCount` price buckets. */
export function computeFrvp(
  candles: readonly ChartCandle[],
  from: number,
  to: number,
  levelCount = 64,
): FrvpResult {
  let first = -1;
  let last = -1;
  let low = Infinity;
  let high = -Infinity;
  for (let i = 0; i < candles.length; i++) {
    const c = candles[i]!;
    if (c.time < from || c.time > to) continue;
    if (first < 0) first = i;
    last = i;
    if (c.low < low) low = c.low;
    if (c.high > high) high = c.high;
  }
  if (first < 0) return emptyFrvp(0, 0);
  if (!Number.isFinite(low) || !Number.isFinite(high) || high === low || !(levelCount >= 1)) {
    return emptyFrvp(low, high);
  }
  const n = Math.floor(levelCount);
  const size = (high - low) / n;
  const vol = new Float64Array(n);
  const bull = new Float64Array(n);
  const bucket = (p: number) => Math.min(n - 1, Math.max(0, Math.floor((p - low) / size)));
  let total = 0;
  for (let i = first; i <= last; i++) {
    const c = candles[i]!;
    if (c.time < from || c.time > to) continue;
    const v = Number.isFinite(c.volume) && c.volume > 0 ? c.volume : 0;
    if (v === 0) continue;
    total += v;
    const up = c.close >= c.open;
    const range = c.high - c.low;
    const b0 = bucket(c.low);
    const b1 = bucket(c.high);
    if (!(range > 0)) {
      const b = bucket(c.close);
      vol[b]! += v;
      if (up) bull[b]! += v;
      continue;
    }
    if (b0 === b1) {
      vol[b0]! += v;
      if (up) bull[b0]! += v;
      continue;
    }
    for (let b = b0; b <= b1; b++) {
      const lo = Math.max(c.low, low + b * size);
      const hi = Math.min(c.high, low + (b + 1) * size);
      if (hi <= lo) continue;
      const share = (v * (hi - lo)) / range;
      vol[b]! += share;
      if (up) bull[b]! += share;
    }
  }
  if (!(total > 0)) return emptyFrvp(low, high);

  const poc = firstMax(vol);
  const pocVol = vol[poc]!;
  let lo = poc;
  let hi = poc;
  let band = pocVol;
  while (band < VALUE_AREA * total) {
    const up = hi + 1 < n ? vol[hi + 1]! : -1;
    const down = lo - 1 >= 0 ? vol[lo - 1]! : -1;
    if (up < 0 && down < 0) break;
    if (up >= down) band += vol[++hi]!;
    else band += vol[--lo]!;
  }

  const levels: FrvpLevel[] = [];
  const lvns: number[] = [];
  for (let b = 0; b < n; b++) {
    const v = vol[b]!;
    if (!(v > 0)) continue;
    const price = low + (b + 0.5) * size;
    levels.push({
      price,
      priceBottom: low + b * size,
      priceTop: low + (b + 1) * size,
      volume: v,
      normVol: v / pocVol,
      bullFrac: bull[b]! / v,
    });
    if (v < LVN_FRACTION * pocVol) lvns.push(price);
  }
  return {
    levels,
    poc: low + (poc + 0.5) * size,
    vah: low + (hi + 1) * size,
    val: low + lo * size,
    lvns,
    totalVolume: total,
    minPrice: low,
    maxPrice: high,
  };
}

export interface TpoRow {
  /** Row centre. */
  price: number;
  /** One letter per bracket that touched the row, oldest first. */
  letters: string;
  /** Distinct brackets. */
  count: number;
}

export interface TpoProfile {
  /** Highest price first. */
  rows: TpoRow[];
  poc: number;
  vah: number;
  val: number;
  /** Row height in price. */
  step: number;
  /** First and last candle time used. */
  from: number;
  to: number;
}

export type TpoPeriod = "day" | "2d" | "3d" | "week" | "2w" | "3w" | "4w" | "month";

export interface TpoDataHolder {
  current: TpoProfile | null;
  display: "bars" | "letters";
}

const TPO_LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
const DAY = 86_400;

/** The same session time reads the same letter every day. */
export function tpoLetter(bracket: number, bracketSec: number): string {
  const inDay = (((bracket * bracketSec) % DAY) + DAY) % DAY;
  return TPO_LETTERS[Math.floor(inDay / bracketSec) % TPO_LETTERS.length]!;
}

export function computeTpoProfile(
  candles: readonly ChartCandle[],
  bracketMin = 30,
  rowCount = 40,
): TpoProfile | null {
  if (candles.length === 0 || !(bracketMin > 0) || !(rowCount >= 1)) return null;
  let low = Infinity;
  let high = -Infinity;
  for (const c of candles) {
    if (c.low < low) low = c.low;
    if (c.high > high) high = c.high;
  }
  if (!(high > low)) return null;
  const n = Math.floor(rowCount);
  const step = (high - low) / n;
  const bracketSec = bracketMin * 60;
  const row = (p: number) => Math.min(n - 1, Math.max(0, Math.floor((p - low) / step)));
  // Absolute bracket indexes, so two days of the same letter count as two brackets.
  const brackets: Set<number>[] = Array.from({ length: n }, () => new Set());
  for (const c of candles) {
    const b = Math.floor(c.time / bracketSec);
    for (let r = row(c.low); r <= row(c.high); r++) brackets[r]!.add(b);
  }
  const rows: TpoRow[] = [];
  for (let r = n - 1; r >= 0; r--) {
    if (brackets[r]!.size === 0) continue;
    const list = [...brackets[r]!].sort((a, b) => a - b);
    rows.push({
      price: low + (r + 0.5) * step,
      letters: list.map((b) => tpoLetter(b, bracketSec)).join(""),
      count: list.length,
    });
  }
  const poc = firstMax(rows.map((r) => r.count));
  let total = 0;
  for (const r of rows) total += r.count;
  let top = poc;
  let bottom = poc;
  let taken = rows[poc]!.count;
  while (taken < VALUE_AREA * total && (top > 0 || bottom < rows.length - 1)) {
    const above = top > 0 ? rows[top - 1]!.count : -1;
    const below = bottom < rows.length - 1 ? rows[bottom + 1]!.count : -1;
    if (above >= below) taken += rows[--top]!.count;
    else taken += rows[++bottom]!.count;
  }
  return {
    rows,
    poc: rows[poc]!.price,
    vah: rows[top]!.price,
    val: rows[bottom]!.price,
    step,
    from: candles[0]!.time,
    to: candles[candles.length - 1]!.time,
  };
}

/** UTC start of the period containing `t` (seconds): today plus the days or weeks before it. */
export function tpoPeriodStart(period: TpoPeriod, t: number): number {
  const day = Math.floor(t / DAY);
  switch (period) {
    case "day":
      return day * DAY;
    case "2d":
      return (day - 1) * DAY;
    case "3d":
      return (day - 2) * DAY;
    case "month": {
      const d = new Date(t * 1000);
      return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), 1) / 1000;
    }
    default: {
      // 1970-01-01 was a Thursday: day + 3 is a multiple of 7 on Mondays.
      const monday = day - ((((day + 3) % 7) + 7) % 7);
      const back = { week: 0, "2w": 1, "3w": 2, "4w": 3 }[period];
      return (monday - 7 * back) * DAY;
    }
  }
}

export interface Wave {
  startIdx: number;
  /** Inclusive. */
  endIdx: number;
  direction: "up" | "down";
  /** Summed over the wave's bars, both ends included. */
  volume: number;
  startPrice: number;
  endPrice: number;
  startTime: number;
  endTime: number;
  /** Runs from the last confirmed pivot to the newest bar. */
  forming: boolean;
}

export interface WeisWaveDataHolder {
  current: Wave[];
}

interface Pivot {
  idx: number;
  high: boolean;
  price: number;
}

export function computeWeisWaves(candles: readonly ChartCandle[], swing = 3): Wave[] {
  const n = candles.length;
  const len = Math.max(1, Math.floor(swing));
  if (n < 2 * len + 2) return [];
  const found: Pivot[] = [];
  for (let i = len; i < n - len; i++) {
    const c = candles[i]!;
    let isHigh = true;
    let isLow = true;
    for (let j = i - len; j <= i + len && (isHigh || isLow); j++) {
      if (j === i) continue;
      if (candles[j]!.high > c.high) isHigh = false;
      if (candles[j]!.low < c.low) isLow = false;
    }
    if (isHigh) found.push({ idx: i, high: true, price: c.high });
    if (isLow) found.push({ idx: i, high: false, price: c.low });
  }
  // Runs of one kind keep their most extreme pivot, so highs and lows alternate.
  const pivots: Pivot[] = [];
  for (const p of found) {
    const prev = pivots[pivots.length - 1];
    if (prev === undefined || prev.high !== p.high) pivots.push(p);
    else if (p.high ? p.price >= prev.price : p.price <= prev.price) {
      pivots[pivots.length - 1] = p;
    }
  }
  const volumeOf = (a: number, b: number) => {
    let v = 0;
    for (let i = a; i <= b; i++) v += candles[i]!.volume || 0;
    return v;
  };
  const waves: Wave[] = [];
  for (let k = 1; k < pivots.length; k++) {
    const a = pivots[k - 1]!;
    const b = pivots[k]!;
    waves.push({
      startIdx: a.idx,
      endIdx: b.idx,
      direction: b.price >= a.price ? "up" : "down",
      volume: volumeOf(a.idx, b.idx),
      startPrice: a.price,
      endPrice: b.price,
      startTime: candles[a.idx]!.time,
      endTime: candles[b.idx]!.time,
      forming: false,
    });
  }
  const lastPivot = pivots[pivots.length - 1];
  if (lastPivot !== undefined && lastPivot.idx < n - 1) {
    const newest = candles[n - 1]!;
    waves.push({
      startIdx: lastPivot.idx,
      endIdx: n - 1,
      direction: lastPivot.high ? "down" : "up",
      volume: volumeOf(lastPivot.idx, n - 1),
      startPrice: lastPivot.price,
      endPrice: newest.close,
      startTime: candles[lastPivot.idx]!.time,
      endTime: newest.time,
      forming: true,
    });
  }
  return waves;
}
