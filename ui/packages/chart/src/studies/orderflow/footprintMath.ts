// The footprint's arithmetic: row widths, folding minutes of trades into one bar's price rows,
// the diagonal imbalances, their stacked zones and how a bar's cells are labelled. Pure, so the
// painters, the magnifier and the tests share one definition.

/** One minute of trades by price row: a row's price is its index × `bin`. */
export interface FpMinuteRows {
  bin: number;
  /** [bin index, aggressive buy quantity, aggressive sell quantity]. */
  rows: readonly (readonly [number, number, number])[];
}

/** A closed minute as the service keeps it. */
export interface FpMinute extends FpMinuteRows {
  /** Minute start, Unix s. */
  t: number;
  o: number;
  h: number;
  l: number;
  c: number;
}

export interface FpLevel {
  p: number;
  buy: number;
  sell: number;
}

export interface FpBar {
  t: number;
  step: number;
  /** Ascending price, non-empty rows only. */
  levels: FpLevel[];
  poc: FpLevel | null;
  vol: number;
  delta: number;
}

export interface Imbalances {
  buy: Set<number>;
  sell: Set<number>;
}

export interface FpZone {
  side: "buy" | "sell";
  lo: number;
  hi: number;
  /** The bar the zone was found in. */
  t: number;
}

export type FpView = "poc" | "cells" | "profile" | "numbers";

/** Up to 1, 2 or 5 × 10^k; the tolerance keeps 0.005 from becoming 0.01 by rounding noise. */
export function niceStep(x: number): number {
  if (!(x > 0) || !Number.isFinite(x)) return 1;
  const p = 10 ** Math.floor(Math.log10(x));
  for (const m of [1, 2, 5, 10]) if (m * p >= x * (1 - 1e-9)) return m * p;
  return 10 * p;
}

/** About 0.005 % of the price: the service bins its minutes the same way, so history and live
 *  clusters land on the same rows and imbalances never depend on the zoom. */
export function analysisStep(price: number): number {
  return niceStep(price * 0.00005);
}

/** The smallest multiple of the base (×1, 2, 5, 10, 20, 50, …) whose rows are `minPx` tall. */
export function displayStep(base: number, pxPerPrice: number, minPx: number): number {
  if (!(base > 0) || !(pxPerPrice > 0) || !Number.isFinite(base + pxPerPrice)) return base;
  let step = base;
  for (let i = 0; i < 40; i++) {
    step = base * [1, 2, 5][i % 3]! * 10 ** Math.floor(i / 3);
    if (step * pxPerPrice >= minPx) return step;
  }
  return step;
}

/** The bar's minutes on rows of `step`: each source row goes to the display row of its price,
 *  so minutes of different bin widths merge without counting anything twice. */
export function aggregateBar(t: number, minutes: readonly FpMinuteRows[], step: number): FpBar {
  const sums = new Map<number, FpLevel>();
  let vol = 0;
  let delta = 0;
  for (const m of minutes) {
    for (const [index, buy, sell] of m.rows) {
      const key = Math.round((index * m.bin) / step);
      let level = sums.get(key);
      if (level === undefined) {
        level = { p: key * step, buy: 0, sell: 0 };
        sums.set(key, level);
      }
      level.buy += buy;
      level.sell += sell;
      vol += buy + sell;
      delta += buy - sell;
    }
  }
  const levels = [...sums.entries()]
    .filter(([, l]) => l.buy + l.sell !== 0)
    .sort((a, b) => a[0] - b[0])
    .map(([, l]) => l);
  let poc: FpLevel | null = null;
  for (const l of levels) if (poc === null || l.buy + l.sell > poc.buy + poc.sell) poc = l;
  return { t, step, levels, poc, vol, delta };
}

const rowOf = (p: number, step: number) => Math.round(p / step);

/** Diagonal imbalances: buys against the sells one row lower, sells against the buys one row
 *  higher. A row with nothing on the diagonal must beat half the average row instead, so the
 *  thin edge rows of a bar do not all count. */
export function imbalances(bar: FpBar, ratio: number): Imbalances {
  const out: Imbalances = { buy: new Set(), sell: new Set() };
  if (bar.levels.length === 0) return out;
  const byRow = new Map<number, FpLevel>();
  for (const l of bar.levels) byRow.set(rowOf(l.p, bar.step), l);
  const avg = bar.vol / bar.levels.length / 2;
  for (const [row, l] of byRow) {
    if (l.buy > 0) {
      const below = byRow.get(row - 1)?.sell ?? 0;
      if (below > 0 ? l.buy >= ratio * below : l.buy >= avg) out.buy.add(l.p);
    }
    if (l.sell > 0) {
      const above = byRow.get(row + 1)?.buy ?? 0;
      if (above > 0 ? l.sell >= ratio * above : l.sell >= avg) out.sell.add(l.p);
    }
  }
  return out;
}

/** Runs of at least `stack` adjacent imbalance rows of one side; buy zones act as support,
 *  sell zones as resistance. */
export function stackedZones(bar: FpBar, imb: Imbalances, stack: number): FpZone[] {
  const zones: FpZone[] = [];
  for (const side of ["buy", "sell"] as const) {
    const rows = [...imb[side]].map((p) => rowOf(p, bar.step)).sort((a, b) => a - b);
    let start = 0;
    for (let i = 1; i <= rows.length; i++) {
      if (i < rows.length && rows[i] === rows[i - 1]! + 1) continue;
      if (i - start >= stack) {
        zones.push({
          side,
          lo: (rows[start]! - 0.5) * bar.step,
          hi: (rows[i - 1]! + 0.5) * bar.step,
          t: bar.t,
        });
      }
      start = i;
    }
  }
  return zones;
}

/** The first bar from `from` on that trades through the zone, or −1 while it stands. */
export function zoneEnd(
  zone: FpZone,
  from: number,
  highs: ArrayLike<number | null | undefined>,
  lows: ArrayLike<number | null | undefined>,
): number {
  for (let i = Math.max(0, from); i < highs.length; i++) {
    if (zone.side === "buy") {
      const l = lows[i];
      if (l != null && l < zone.lo) return i;
    } else {
      const h = highs[i];
      if (h != null && h > zone.hi) return i;
    }
  }
  return -1;
}

/** The view a candle slot of this many CSS px has room for. */
export function autoView(slotCssPx: number): FpView {
  if (slotCssPx < 9) return "poc";
  if (slotCssPx < 16) return "cells";
  if (slotCssPx < 64) return "profile";
  return "numbers";
}

/** A quantity in at most five characters. */
export function fmtQty(v: number): string {
  if (v >= 1e6) return `${(v / 1e6).toFixed(2)}M`;
  if (v >= 1e3) return v >= 1e4 ? `${(v / 1e3).toFixed(1)}k` : `${(v / 1e3).toFixed(2)}k`;
  if (v >= 100) return String(Math.round(v));
  if (v >= 1) return v.toFixed(1);
  if (v >= 0.01) return v.toFixed(2);
  if (v > 0) return "<.01";
  return "0";
}
