// The magnifier's data side: a frame in data coordinates (seconds × price) over the price pane,
// and the "candle clusters" inside it — one column per bar, one row per price bucket — taken from
// the book heat map, the footprint or the liquidation estimator.

import { bookHeatGrid, type BookHeatGrid, type BookHistMinute } from "./bookHeat";
import type { FpBar } from "./footprintMath";
import { computeLiquidationLevels, type LiqLevel } from "./liquidationLevels";

export interface MagFrame {
  t0: number;
  t1: number;
  p0: number;
  p1: number;
}

export type MagKind = "book" | "footprint" | "liq";
export type MagUnit = "usd" | "qty";

export interface MagGrid {
  kind: MagKind;
  bars: number[];
  prices: number[];
  buy: number[][];
  sell: number[][];
  max: number;
  step: number;
  /** Per bar the row of its point of control (footprint), else −1. */
  poc: number[];
  /** The numbers are estimates. */
  est: boolean;
}

export interface MagState {
  frame: MagFrame | null;
  /** Row merge factor, 1 to 64. */
  merge: number;
  hover: { t: number; price: number } | null;
}

export interface MagStore {
  get: () => MagState;
  set: (patch: Partial<MagState>) => void;
  subscribe: (listener: () => void) => () => void;
}

export function createMagStore(): MagStore {
  let state: MagState = { frame: null, merge: 1, hover: null };
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    set: (patch) => {
      state = { ...state, ...patch };
      for (const l of [...listeners]) l();
    },
    subscribe: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
}

export const MAG_FLAG: Record<MagKind, string> = {
  book: "bhMag",
  footprint: "fpMag",
  liq: "liqMag",
};
export const MAG_CELLS_FLAG: Record<MagKind, string> = {
  book: "bhMagCells",
  footprint: "fpMagCells",
  liq: "liqMagCells",
};
export const defaultUnit = (kind: MagKind): MagUnit => (kind === "footprint" ? "qty" : "usd");

/** The first kind whose magnifier and study are both on; the book wins over the footprint. */
export function magKindOf(
  settings: Readonly<Record<string, unknown>>,
  liqStudyKey = "liquidations",
): MagKind | null {
  const study: Record<MagKind, string> = {
    book: "showBookHeat",
    footprint: "showFootprint",
    liq: liqStudyKey,
  };
  for (const kind of ["book", "footprint", "liq"] as const) {
    if (settings[MAG_FLAG[kind]] === true && settings[study[kind]] === true) return kind;
  }
  return null;
}

export function moveFrame(f: MagFrame, dt: number, dp: number): MagFrame {
  return { t0: f.t0 + dt, t1: f.t1 + dt, p0: f.p0 + dp, p1: f.p1 + dp };
}

export type Corner = "tl" | "tr" | "bl" | "br";

/** The dragged corner follows (t, p) while the opposite one stays, never below the minimums. */
export function resizeFrame(
  f: MagFrame,
  corner: Corner,
  t: number,
  p: number,
  minT: number,
  minP: number,
): MagFrame {
  const left = corner === "tl" || corner === "bl";
  const top = corner === "tl" || corner === "tr";
  const t0 = left ? Math.min(t, f.t1 - minT) : f.t0;
  const t1 = left ? f.t1 : Math.max(t, f.t0 + minT);
  const p1 = top ? Math.max(p, f.p0 + minP) : f.p1;
  const p0 = top ? f.p0 : Math.min(p, f.p1 - minP);
  return { t0, t1, p0, p1 };
}

export function scaleFrame(f: MagFrame, factor: number): MagFrame {
  const tc = (f.t0 + f.t1) / 2;
  const pc = (f.p0 + f.p1) / 2;
  const ht = ((f.t1 - f.t0) / 2) * factor;
  const hp = ((f.p1 - f.p0) / 2) * factor;
  return { t0: tc - ht, t1: tc + ht, p0: pc - hp, p1: pc + hp };
}

/** "]" doubles the row merge up to 64, "[" halves it down to 1. */
export function stepMerge(merge: number, direction: 1 | -1): number {
  return direction > 0 ? Math.min(64, merge * 2) : Math.max(1, Math.floor(merge / 2));
}

export function emptyGrid(kind: MagKind, est = false): MagGrid {
  return { kind, bars: [], prices: [], buy: [], sell: [], max: 0, step: 0, poc: [], est };
}

interface Hit {
  t: number;
  price: number;
  buy: number;
  sell: number;
}

/** Hits folded onto the frame's rows of `step` and their bars' columns. */
function build(kind: MagKind, hits: readonly Hit[], f: MagFrame, step: number, withPoc: boolean) {
  if (!(step > 0)) return emptyGrid(kind);
  const first = Math.ceil(f.p0 / step - 1e-9);
  const last = Math.floor(f.p1 / step + 1e-9);
  const rows = Math.max(0, last - first + 1);
  const prices = Array.from({ length: rows }, (_, r) => (first + r) * step);
  const bars = [...new Set(hits.map((h) => h.t))].sort((a, b) => a - b);
  const col = new Map(bars.map((t, i) => [t, i]));
  const buy = bars.map(() => new Array<number>(rows).fill(0));
  const sell = bars.map(() => new Array<number>(rows).fill(0));
  for (const h of hits) {
    const r = Math.round(h.price / step) - first;
    if (r < 0 || r >= rows) continue;
    const c = col.get(h.t)!;
    buy[c]![r]! += h.buy;
    sell[c]![r]! += h.sell;
  }
  const grid: MagGrid = { kind, bars, prices, buy, sell, max: 0, step, poc: [], est: false };
  return withTotals(grid, withPoc);
}

/** The largest cell and, where asked, each bar's point of control (the lowest row on ties). */
function withTotals(grid: MagGrid, withPoc: boolean): MagGrid {
  let max = 0;
  const poc: number[] = [];
  for (let b = 0; b < grid.bars.length; b++) {
    let best = -1;
    let bestV = 0;
    for (let r = 0; r < grid.prices.length; r++) {
      const v = grid.buy[b]![r]! + grid.sell[b]![r]!;
      if (v > max) max = v;
      if (v > bestV) {
        bestV = v;
        best = r;
      }
    }
    poc.push(withPoc ? best : -1);
  }
  return { ...grid, max, poc };
}

const overlaps = (bar: number, tf: number, f: MagFrame) => bar + tf > f.t0 && bar < f.t1;

/** Book cells of the bars in the frame: bids below the bar's close, asks above it. */
export function fromBookHeat(
  grid: BookHeatGrid,
  f: MagFrame,
  tf: number,
  closeAt: (t: number) => number | null,
  unit: MagUnit,
  merge: number,
): MagGrid {
  const hits: Hit[] = [];
  const b = grid.step;
  for (let c = 0; c < grid.bars.length; c++) {
    const t = grid.bars[c]!;
    if (!overlaps(t, tf, f)) continue;
    const close = closeAt(t);
    for (let r = 0; r < grid.rows; r++) {
      const size = grid.cells[c * grid.rows + r]!;
      if (!(size > 0)) continue;
      const price = (grid.lo + r + 0.5) * b;
      if (price < f.p0 - b || price > f.p1 + b) continue;
      const v = unit === "usd" ? size * price : size;
      const bid = close === null || price < close;
      hits.push({ t, price, buy: bid ? v : 0, sell: bid ? 0 : v });
    }
  }
  return build("book", hits, f, b * merge, false);
}

/** The footprint's drawn bars in the frame, on rows of their step × merge. */
export function fromFootprint(bars: readonly FpBar[], f: MagFrame, tf: number, merge: number) {
  if (bars.length === 0) return emptyGrid("footprint");
  const step = bars[0]!.step;
  const hits: Hit[] = [];
  for (const bar of bars) {
    if (!overlaps(bar.t, tf, f)) continue;
    for (const l of bar.levels) {
      if (l.p < f.p0 - step || l.p > f.p1 + step) continue;
      hits.push({ t: bar.t, price: l.p, buy: l.buy, sell: l.sell });
    }
  }
  return build("footprint", hits, f, step * merge, true);
}

/** Estimated levels in the frame's price range, spread over the frame's bars from their pivot
 *  on: short liquidations as buy, long ones as sell. */
export function fromLiqLevels(
  levels: readonly LiqLevel[],
  times: ArrayLike<number>,
  f: MagFrame,
  tf: number,
  step: number,
): MagGrid {
  const hits: Hit[] = [];
  for (const l of levels) {
    if (l.price < f.p0 || l.price > f.p1) continue;
    const from = Math.max(Math.floor(f.t0 / tf) * tf, times[l.startIdx] ?? Infinity);
    const w = l.alpha * (1 + l.volumeScore);
    for (let t = Math.floor(f.t0 / tf) * tf; t < f.t1; t += tf) {
      if (t < from) continue;
      hits.push({ t, price: l.price, buy: l.isShort ? w : 0, sell: l.isShort ? 0 : w });
    }
  }
  return { ...build("liq", hits, f, step, false), est: true };
}

/** The frame height / 12 rounded up to 1, 2, 5 or 10 × 10^k. */
export function niceRowStep(f: MagFrame): number {
  const raw = Math.max(1e-9, (f.p1 - f.p0) / 12);
  const p = 10 ** Math.floor(Math.log10(raw));
  const m = raw / p;
  const k = m <= 1 + 1e-9 ? 1 : m <= 2 + 1e-9 ? 2 : m <= 5 + 1e-9 ? 5 : 10;
  return k * p;
}

/** Every `k` adjacent rows summed into one, priced at its lowest row. */
export function coarsen(grid: MagGrid, k: number): MagGrid {
  if (k <= 1 || grid.prices.length === 0) return grid;
  const groups = Math.ceil(grid.prices.length / k);
  const prices = Array.from({ length: groups }, (_, g) => grid.prices[g * k]!);
  const fold = (cols: number[][]) =>
    cols.map((col) => {
      const out = new Array<number>(groups).fill(0);
      col.forEach((v, r) => (out[Math.floor(r / k)]! += v));
      return out;
    });
  const hadPoc = grid.poc.some((r) => r >= 0);
  return withTotals(
    { ...grid, prices, buy: fold(grid.buy), sell: fold(grid.sell), step: grid.step * k },
    hadPoc,
  );
}

export interface MagCell {
  bar: number;
  row: number;
  total: number;
}

/** The `n` largest non-empty cells, largest first. */
export function topCells(grid: MagGrid, n: number): MagCell[] {
  const cells: MagCell[] = [];
  for (let b = 0; b < grid.bars.length; b++) {
    for (let r = 0; r < grid.prices.length; r++) {
      const total = grid.buy[b]![r]! + grid.sell[b]![r]!;
      if (total > 0) cells.push({ bar: b, row: r, total });
    }
  }
  return cells.sort((a, b) => b.total - a.total).slice(0, n);
}

/** A cell's value in the unit shown: the book grid is converted already. */
export function valueIn(kind: MagKind, unit: MagUnit, value: number, price: number): number {
  if (kind === "footprint" && unit === "usd") return value * price;
  if (kind === "liq" && unit === "qty") return price > 0 ? value / price : 0;
  return value;
}

/** 1,710,000 → "1.7M", 12,300 → "12k", 0.034 → "0.034". */
export function compactNum(v: number): string {
  if (v === 0) return "0";
  const sign = v < 0 ? "-" : "";
  const a = Math.abs(v);
  const [scaled, suffix] =
    a >= 1e9 ? [a / 1e9, "B"] : a >= 1e6 ? [a / 1e6, "M"] : a >= 1e3 ? [a / 1e3, "k"] : [a, ""];
  const text =
    scaled >= 10
      ? String(Math.round(scaled))
      : scaled >= 1
        ? String(Math.round(scaled * 10) / 10)
        : String(Number(scaled.toPrecision(2)));
  return `${sign}${text}${suffix}`;
}

/** The bar nearest in time (the earlier on ties) and the highest row at or below the price. */
export function cellAt(
  grid: MagGrid,
  t: number,
  price: number,
): { bar: number; row: number } | null {
  if (grid.bars.length === 0 || grid.prices.length === 0) return null;
  let bar = 0;
  for (let b = 1; b < grid.bars.length; b++) {
    if (Math.abs(grid.bars[b]! - t) < Math.abs(grid.bars[bar]! - t)) bar = b;
  }
  let row = 0;
  for (let r = 0; r < grid.prices.length; r++) if (grid.prices[r]! <= price + 1e-9) row = r;
  return { bar, row };
}

/** What the grid side reads of the chart and its overlays. */
export interface MagSource {
  symbol: () => string;
  tfSec: () => number;
  footprintBars: () => readonly FpBar[];
  unit: (kind: MagKind) => MagUnit;
  /** The book heat's service minutes and their version. */
  bookMinutes: () => { minutes: readonly BookHistMinute[]; version: number };
}

/** The chart's candle columns: time, open, high, low, close, volume. */
export type MagColumns = readonly ArrayLike<number | null | undefined>[];

const MIN_LIQ_BARS = 20;

export function computeMagGrid(
  kind: MagKind,
  columns: MagColumns,
  source: MagSource,
  f: MagFrame,
  merge: number,
): MagGrid {
  const tf = source.tfSec();
  const times = (columns[0] ?? []) as ArrayLike<number>;
  const num = (c: number, i: number) => Number(columns[c]?.[i] ?? 0);
  if (kind === "footprint") return fromFootprint(source.footprintBars(), f, tf, merge);
  if (kind === "book") {
    const { minutes, version } = source.bookMinutes();
    const near = minutes.filter((m) => m.t >= f.t0 - tf && m.t <= f.t1 + tf);
    const grid = bookHeatGrid(source.symbol(), tf, near, version);
    if (grid === null) return emptyGrid("book");
    const closeAt = (t: number) => {
      let i = -1;
      for (let k = 0; k < times.length && times[k]! <= t; k++) i = k;
      return i < 0 ? null : num(4, i);
    };
    return fromBookHeat(grid, f, tf, closeAt, source.unit("book"), merge);
  }
  const n = times.length;
  if (n < MIN_LIQ_BARS) return emptyGrid("liq", true);
  const col = (c: number) => Array.from({ length: n }, (_, i) => num(c, i));
  const levels = computeLiquidationLevels(col(2), col(3), col(4), col(5));
  return fromLiqLevels(levels, times, f, tf, niceRowStep(f) * merge);
}
