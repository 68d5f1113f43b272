// Accumulation and distribution boxes: sideways corridors where price went back and forth long
// enough for someone to build a position, found on one fixed 4-hour history so a box reads the
// same on every chart timeframe. A box lives until price leaves it for real: far enough and for
// long enough; a quick return is a false exit and the box lives on.

import { chartAdapter, type ChartCandle } from "../adapter";

export interface AccumOptions {
  minBars: number;
  qTail: number;
  extendTol: number;
  coverMin: number;
  flatDriftMax: number;
  minCross: number;
  crossRate: number;
  preImpulseMin: number;
  minTouches: number;
  capMult: number;
  mergeTol: number;
  exitMult: number;
  returnBars: number;
}

export const ACCUM_DEFAULTS: AccumOptions = {
  minBars: 8,
  qTail: 0.05,
  extendTol: 0.35,
  coverMin: 0.7,
  flatDriftMax: 1.0,
  minCross: 5,
  crossRate: 0.04,
  preImpulseMin: 0,
  minTouches: 2,
  capMult: 1.1,
  mergeTol: 1.25,
  exitMult: 1.5,
  returnBars: 10,
};

export interface AccumBox {
  top: number;
  bottom: number;
  startIdx: number;
  endIdx: number;
  /** The bar price left the box at; −1 while it has not. */
  exitIdx: number;
  startSec: number;
  endSec: number;
  active: boolean;
  breakout: "up" | "down" | null;
}

/** A corridor found by the scan, before its life is followed. */
export interface AccumCandidate {
  top: number;
  bottom: number;
  start: number;
  end: number;
}

const TOUCH_TOL = 0.25;
const MIN_HEIGHT_FRACTION = 0.0015;
const MERGE_OVERLAP = 0.3;
/** Bars of history needed to judge the move before a window. */
const FIRST_BAR = 10;

const bodyTop = (c: ChartCandle) => Math.max(c.open, c.close);
const bodyBot = (c: ChartCandle) => Math.min(c.open, c.close);

function insertSorted(list: number[], v: number): void {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const m = (lo + hi) >> 1;
    if (list[m]! < v) lo = m + 1;
    else hi = m;
  }
  list.splice(lo, 0, v);
}

function removeSorted(list: number[], v: number): void {
  const i = list.indexOf(v);
  if (i >= 0) list.splice(i, 1);
}

const quantile = (sorted: readonly number[], p: number) =>
  sorted[Math.round((sorted.length - 1) * p)]!;

function rangeOf(candles: readonly ChartCandle[], from: number, to: number) {
  let hi = -Infinity;
  let lo = Infinity;
  for (let k = from; k <= to; k++) {
    hi = Math.max(hi, candles[k]!.high);
    lo = Math.min(lo, candles[k]!.low);
  }
  return { hi, lo };
}

/** Grows a window from bar i; answers its last bar and final bounds, or null when it has none. */
function growWindow(candles: readonly ChartCandle[], i: number, cap: number, o: AccumOptions) {
  const n = candles.length;
  const tops: number[] = [];
  const bots: number[] = [];
  let top = 0;
  let bottom = 0;
  const bounds = () => {
    top = quantile(tops, 1 - o.qTail);
    bottom = quantile(bots, o.qTail);
  };
  let j = i;
  while (j < n) {
    const c = candles[j]!;
    const h = top - bottom;
    if (tops.length >= o.minBars && h > 0) {
      const hiLim = top + o.extendTol * h;
      const loLim = bottom - o.extendTol * h;
      if (c.close > hiLim || c.close < loLim) {
        let back = -1;
        for (let k = j + 1; k <= j + o.returnBars && k < n; k++) {
          const close = candles[k]!.close;
          if (close <= hiLim && close >= loLim) {
            back = k;
            break;
          }
        }
        if (back < 0) break;
        // The excursion is absorbed; its bodies stay out of the corridor's quantiles.
        j = back + 1;
        continue;
      }
    }
    insertSorted(tops, bodyTop(c));
    insertSorted(bots, bodyBot(c));
    if (tops.length >= o.minBars) {
      const was = [top, bottom];
      bounds();
      if (top - bottom > cap) {
        removeSorted(tops, bodyTop(c));
        removeSorted(bots, bodyBot(c));
        [top, bottom] = was as [number, number];
        break;
      }
    }
    j++;
  }
  if (tops.length < o.minBars) return null;
  bounds();
  return { last: j - 1, top, bottom };
}

function validWindow(
  candles: readonly ChartCandle[],
  i: number,
  last: number,
  top: number,
  bottom: number,
  cap: number,
  o: AccumOptions,
): boolean {
  const h = top - bottom;
  if (!(h > 0) || h > cap || h < MIN_HEIGHT_FRACTION * bottom) return false;
  const len = last - i + 1;
  let inside = 0;
  let crosses = 0;
  let topTouches = 0;
  let botTouches = 0;
  const mid = (top + bottom) / 2;
  for (let k = i; k <= last; k++) {
    const c = candles[k]!;
    if (bodyBot(c) >= bottom && bodyTop(c) <= top) inside++;
    if (k > i && c.close >= mid !== candles[k - 1]!.close >= mid) crosses++;
    if (Math.abs(c.high - top) <= TOUCH_TOL * h) topTouches++;
    if (Math.abs(c.low - bottom) <= TOUCH_TOL * h) botTouches++;
  }
  if (inside < o.coverMin * len) return false;
  if (Math.abs(candles[last]!.close - candles[i]!.close) > o.flatDriftMax * h) return false;
  if (crosses < Math.max(o.minCross, Math.ceil(o.crossRate * len))) return false;
  if (topTouches < o.minTouches || botTouches < o.minTouches) return false;
  if (o.preImpulseMin > 0) {
    const m = Math.min(i, Math.max(10, len));
    if (m >= 10) {
      const r = rangeOf(candles, i - m, i - 1);
      if (r.hi - r.lo < o.preImpulseMin * h) return false;
    }
  }
  return true;
}

function scanCandidates(candles: readonly ChartCandle[], o: AccumOptions): AccumCandidate[] {
  const n = candles.length;
  const out: AccumCandidate[] = [];
  let i = FIRST_BAR;
  while (i < n - o.minBars) {
    const look = Math.min(i, Math.max(20, 3 * o.minBars));
    const move = rangeOf(candles, i - look, i - 1);
    const cap = o.capMult * (move.hi - move.lo);
    const w = growWindow(candles, i, cap, o);
    if (w === null || w.last - i + 1 < o.minBars) {
      i++;
      continue;
    }
    if (!validWindow(candles, i, w.last, w.top, w.bottom, cap, o)) {
      i++;
      continue;
    }
    out.push({ top: w.top, bottom: w.bottom, start: i, end: w.last });
    i = w.last + 1;
  }
  return out;
}

const overlapOk = (a: { top: number; bottom: number }, b: { top: number; bottom: number }) =>
  Math.min(a.top, b.top) - Math.max(a.bottom, b.bottom) >=
  MERGE_OVERLAP * Math.min(a.top - a.bottom, b.top - b.bottom);

function joinCandidates(
  candles: readonly ChartCandle[],
  list: AccumCandidate[],
  o: AccumOptions,
): AccumCandidate[] {
  let out = list;
  let changed = true;
  while (changed) {
    changed = false;
    for (let k = 0; k + 1 < out.length; k++) {
      const a = out[k]!;
      const b = out[k + 1]!;
      if (!overlapOk(a, b)) continue;
      const top = Math.max(a.top, b.top);
      const bottom = Math.min(a.bottom, b.bottom);
      const tol = o.mergeTol * Math.max(a.top - a.bottom, b.top - b.bottom);
      let quiet = true;
      for (let m = a.end + 1; m < b.start && quiet; m++) {
        const c = candles[m]!;
        if (c.high > top + tol || c.low < bottom - tol) quiet = false;
      }
      if (!quiet) continue;
      out = [...out.slice(0, k), { top, bottom, start: a.start, end: b.end }, ...out.slice(k + 2)];
      changed = true;
      break;
    }
  }
  return out;
}

/** A box with the price its exit had to reach. */
interface Lived {
  box: AccumBox;
  target: number;
}

/** Follows a corridor after its last bar: a close beyond the extended bounds starts an exit,
 *  which a close back inside before the target and enough bars turns into a false exit. */
export function followBox(
  candles: readonly ChartCandle[],
  cand: AccumCandidate,
  opts: Partial<AccumOptions> = {},
): Lived {
  const o = { ...ACCUM_DEFAULTS, ...opts };
  const n = candles.length;
  const { top, bottom } = cand;
  const h = top - bottom;
  const hiLim = top + o.extendTol * h;
  const loLim = bottom - o.extendTol * h;
  const isInside = (c: ChartCandle) => c.close >= bottom && c.close <= top;
  let lastInside = cand.end;
  let exitIdx = -1;
  let breakout: "up" | "down" | null = null;
  let target = 0;
  let k = cand.end + 1;
  walk: while (k < n) {
    const c = candles[k]!;
    if (isInside(c)) lastInside = k;
    const up = c.close > hiLim;
    if (!up && !(c.close < loLim)) {
      k++;
      continue;
    }
    const s = k;
    const goal = up ? top + o.exitMult * h : bottom - o.exitMult * h;
    let reached = false;
    for (let m = s; m < n; m++) {
      const b = candles[m]!;
      if (up ? b.high >= goal : b.low <= goal) reached = true;
      const passed = m - s;
      if (isInside(b)) {
        if (!(reached && passed > o.returnBars)) {
          lastInside = m;
          k = m + 1;
          continue walk;
        }
      } else if (!(reached && passed >= o.returnBars) && passed + 1 < 3 * o.returnBars) {
        continue;
      }
      exitIdx = s;
      breakout = up ? "up" : "down";
      target = goal;
      break;
    }
    // An exit decided, or the bars ran out before a decision: the box stays active.
    break;
  }
  const endIdx = exitIdx < 0 ? n - 1 : Math.max(lastInside, exitIdx - 1);
  const box: AccumBox = {
    top,
    bottom,
    startIdx: cand.start,
    endIdx,
    exitIdx,
    startSec: candles[cand.start]!.time,
    endSec: candles[endIdx]!.time,
    active: exitIdx < 0,
    breakout,
  };
  return { box, target };
}

function joinBoxes(candles: readonly ChartCandle[], list: Lived[]): Lived[] {
  let out = list;
  let changed = true;
  while (changed) {
    changed = false;
    for (let k = 0; k + 1 < out.length; k++) {
      const { box: a, target } = out[k]!;
      const b = out[k + 1]!;
      if (a.exitIdx < 0 || !overlapOk(a, b.box)) continue;
      let moved = false;
      for (let m = a.exitIdx; m < b.box.startIdx && !moved; m++) {
        const c = candles[m]!;
        moved = a.breakout === "up" ? c.high >= target : c.low <= target;
      }
      if (moved) continue;
      const box: AccumBox = {
        ...b.box,
        top: Math.max(a.top, b.box.top),
        bottom: Math.min(a.bottom, b.box.bottom),
        startIdx: a.startIdx,
        startSec: a.startSec,
      };
      out = [...out.slice(0, k), { box, target: b.target }, ...out.slice(k + 2)];
      changed = true;
      break;
    }
  }
  return out;
}

export function findAccumBoxes(
  candles: readonly ChartCandle[],
  opts: Partial<AccumOptions> = {},
): AccumBox[] {
  const o = { ...ACCUM_DEFAULTS, ...opts };
  if (candles.length < o.minBars + 2) return [];
  const candidates = joinCandidates(candles, scanCandidates(candles, o), o);
  const lived: Lived[] = [];
  for (const cand of candidates) {
    const prev = lived[lived.length - 1];
    if (prev !== undefined && cand.start <= prev.box.endIdx) continue;
    lived.push(followBox(candles, cand, o));
  }
  return joinBoxes(candles, lived).map((l) => l.box);
}

const HISTORY_BARS = 500;
const MIN_HISTORY = 20;

/** The boxes of a symbol's fixed 4-hour history. The terminal has no per-symbol tuning, so the
 *  defaults overlaid by the given options apply. */
export async function computeAccumulation(
  symbol: string,
  opts: Partial<AccumOptions> = {},
): Promise<AccumBox[]> {
  const candles = await chartAdapter().klines(symbol, "4h", HISTORY_BARS);
  if (candles.length < MIN_HISTORY) return [];
  return findAccumBoxes(candles, opts);
}
