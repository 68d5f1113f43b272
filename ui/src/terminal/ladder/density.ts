// Resting-liquidity density: each book level is judged against the levels around it on the same
// side and at a similar distance from the mid, with robust statistics (median and median absolute
// deviation) that one huge order cannot drag along. The per-instrument baseline it keeps is what
// the ladder calibration turns into dollar thresholds. Sizes are notional dollars, times ms.

/** Puts the k-th smallest value at index k, smaller ones before it and larger ones after it. */
export function selectInPlace(a: Float64Array, k: number): void {
  let lo = 0;
  let hi = a.length - 1;
  while (lo < hi) {
    const pivot = a[(lo + hi) >> 1] as number;
    let i = lo;
    let j = hi;
    while (i <= j) {
      while ((a[i] as number) < pivot) i++;
      while ((a[j] as number) > pivot) j--;
      if (i <= j) {
        const t = a[i] as number;
        a[i] = a[j] as number;
        a[j] = t;
        i++;
        j--;
      }
    }
    if (k <= j) hi = j;
    else if (k >= i) lo = i;
    else return;
  }
}

/** Median of a list (the mean of the two middle values for an even count); 0 for none. */
export function median(values: readonly number[]): number {
  const n = values.length;
  if (n === 0) return 0;
  // Selection rather than a full sort: these medians run on every book sample and every few
  // hundred milliseconds of tape.
  const a = new Float64Array(n);
  for (let i = 0; i < n; i++) a[i] = values[i] as number;
  const mid = n >> 1;
  selectInPlace(a, mid);
  const upper = a[mid] as number;
  if (n % 2 === 1) return upper;
  let lower = a[0] as number;
  for (let i = 1; i < mid; i++) if ((a[i] as number) > lower) lower = a[i] as number;
  return (lower + upper) / 2;
}

/** Median absolute deviation about the list's own median, or about `center` when given; no scale factor. */
export function mad(values: readonly number[], center?: number): number {
  if (values.length === 0) return 0;
  const m = center ?? median(values);
  return median(values.map((v) => Math.abs(v - m)));
}

/** The median of a list that only grows, as median() gives it: the lower half in a max-heap, the
 *  upper half (one more for an odd count) in a min-heap. */
class GrowingMedian {
  private readonly low: number[] = [];
  private readonly high: number[] = [];

  /** Starts from values in any order. */
  constructor(values: readonly number[]) {
    const sorted = Float64Array.from(values).sort();
    const mid = sorted.length >> 1;
    // A descending array is a max-heap and an ascending one a min-heap.
    for (let i = mid - 1; i >= 0; i--) this.low.push(sorted[i] as number);
    for (let i = mid; i < sorted.length; i++) this.high.push(sorted[i] as number);
  }

  get value(): number {
    const n = this.low.length + this.high.length;
    if (n === 0) return 0;
    const upper = this.high[0] as number;
    return n % 2 === 1 ? upper : ((this.low[0] as number) + upper) / 2;
  }

  add(v: number): void {
    const upper = this.high[0];
    if (upper === undefined || v >= upper) heapPush(this.high, v, 1);
    else heapPush(this.low, v, -1);
    // Keep high holding half the values, rounded up.
    if (this.high.length > this.low.length + 1) {
      heapPush(this.low, heapPop(this.high, 1), -1);
    } else if (this.low.length > this.high.length) {
      heapPush(this.high, heapPop(this.low, -1), 1);
    }
  }
}

/** Heap operations on `h`, ordered by `sign * value` (1: a min-heap, -1: a max-heap). */
function heapPush(h: number[], v: number, sign: number): void {
  let i = h.length;
  h.push(v);
  while (i > 0) {
    const parent = (i - 1) >> 1;
    const p = h[parent] as number;
    if (sign * p <= sign * v) break;
    h[i] = p;
    i = parent;
  }
  h[i] = v;
}

function heapPop(h: number[], sign: number): number {
  const top = h[0] as number;
  const last = h.pop() as number;
  const n = h.length;
  if (n === 0) return top;
  let i = 0;
  for (;;) {
    let child = 2 * i + 1;
    if (child >= n) break;
    const right = child + 1;
    if (right < n && sign * (h[right] as number) < sign * (h[child] as number)) child = right;
    const c = h[child] as number;
    if (sign * last <= sign * c) break;
    h[i] = c;
    i = child;
  }
  h[i] = last;
  return top;
}

export interface DensityConfig {
  bandPct: number;
  subBands: number;
  minSiblings: number;
  histLen: number;
  minWarmSamples: number;
  elevatedScore: number;
  wallScore: number;
  madFloorFrac: number;
  madFloorUsd: number;
  alphaUp: number;
  alphaDown: number;
  pruneUsd: number;
  stableMs: number;
}

export const DEFAULT_DENSITY_CONFIG: Readonly<DensityConfig> = Object.freeze({
  bandPct: 0.03,
  subBands: 3,
  minSiblings: 6,
  histLen: 60,
  minWarmSamples: 10,
  elevatedScore: 2.0,
  wallScore: 3.5,
  madFloorFrac: 0.35,
  madFloorUsd: 0,
  alphaUp: 0.05,
  alphaDown: 0.95,
  pruneUsd: 200,
  stableMs: 4000,
});

export type DensityClass = "noise" | "elevated" | "wall";
export type BookSide = "bid" | "ask";

export interface DensityBaseline {
  med: number;
  mad: number;
  elevatedUsd: number;
  wallUsd: number;
  qtyScaleUsd: number;
}

interface TrackedLevel {
  side: BookSide;
  /** Side and distance band together: the levels a level is compared with. */
  group: number;
  emaUsd: number;
  dist: number;
  lastSeen: number;
  /** Start of the current continuous presence. */
  firstSeen: number;
  lastRawUsd: number;
}

export class DensityModel {
  readonly cfg: Readonly<DensityConfig>;
  private readonly levels = new Map<number, TrackedLevel>();
  /** The prices of each comparison group, so that finding siblings does not scan the book. */
  private readonly groups = new Map<number, Set<number>>();
  private hist: number[] = [];
  private sampleTs = 0;

  constructor(cfg: Partial<DensityConfig> = {}) {
    this.cfg = { ...DEFAULT_DENSITY_CONFIG, ...cfg };
  }

  private subBand(dist: number): number {
    const { bandPct, subBands } = this.cfg;
    return Math.min(subBands - 1, Math.max(0, Math.floor((dist / bandPct) * subBands)));
  }

  private groupOf(side: BookSide, dist: number): number {
    return this.subBand(dist) * 2 + (side === "bid" ? 0 : 1);
  }

  private join(price: number, group: number): void {
    let members = this.groups.get(group);
    if (members === undefined) {
      members = new Set();
      this.groups.set(group, members);
    }
    members.add(price);
  }

  private forget(price: number, level: TrackedLevel): void {
    this.levels.delete(price);
    this.groups.get(level.group)?.delete(price);
  }

  /** Smoothed sizes of the levels compared with one at `price` (leave-one-out). */
  private siblings(price: number, side: BookSide, dist: number): number[] {
    const out: number[] = [];
    for (const p of this.groups.get(this.groupOf(side, dist)) ?? []) {
      if (p !== price) out.push((this.levels.get(p) as TrackedLevel).emaUsd);
    }
    return out;
  }

  /** The spread scale of a population, floored so that an even book never reads as all walls. */
  private flooredSpread(population: readonly number[]): number {
    const m = median(population);
    const histFloor = this.hist.length > 0 ? median(this.hist) / 2 : 0;
    return Math.max(mad(population, m), this.cfg.madFloorFrac * m, this.cfg.madFloorUsd, histFloor);
  }

  sample(
    bids: ReadonlyMap<number, number>,
    asks: ReadonlyMap<number, number>,
    mid: number,
    now: number,
  ): void {
    if (!(mid > 0)) return;
    this.sampleTs = now;
    const { bandPct, alphaUp, alphaDown, pruneUsd } = this.cfg;
    const present = new Set<number>();
    // Each group's median for its newcomers, kept up as they join: a book's first sample makes
    // every level a newcomer, and finding each one's median anew grew with the square of the
    // group. A group whose older levels change drops its own, and the next newcomer rebuilds it.
    const medians = new Map<number, GrowingMedian>();
    const visit = (book: ReadonlyMap<number, number>, side: BookSide) => {
      for (const [price, qty] of book) {
        const dist = Math.abs(price - mid) / mid;
        if (dist > bandPct) continue;
        const usd = qty * price;
        present.add(price);
        const level = this.levels.get(price);
        if (level === undefined) {
          // A newcomer starts at its neighbours' median, so a big one must persist to climb.
          const group = this.groupOf(side, dist);
          let groupMedian = medians.get(group);
          if (groupMedian === undefined) {
            groupMedian = new GrowingMedian(this.siblings(price, side, dist));
            medians.set(group, groupMedian);
          }
          const m = groupMedian.value;
          const emaUsd = m > 0 ? Math.min(usd, m) : usd;
          groupMedian.add(emaUsd);
          this.join(price, group);
          this.levels.set(price, {
            side,
            group,
            emaUsd,
            dist,
            lastSeen: now,
            firstSeen: now,
            lastRawUsd: usd,
          });
          continue;
        }
        medians.delete(level.group);
        if (usd > 3 * level.lastRawUsd) {
          const m = median(this.siblings(price, level.side, dist));
          if (usd > 3 * m) {
            // A sudden restack is a new order: it starts over like a newcomer.
            if (m > 0) level.emaUsd = m;
            level.firstSeen = now;
          }
        }
        const a = usd >= level.emaUsd ? alphaUp : alphaDown;
        level.emaUsd = a * usd + (1 - a) * level.emaUsd;
        level.dist = dist;
        const group = this.groupOf(level.side, dist);
        if (group !== level.group) {
          this.groups.get(level.group)?.delete(price);
          this.join(price, group);
          level.group = group;
          medians.delete(group);
        }
        level.lastSeen = now;
        level.lastRawUsd = usd;
      }
    };
    visit(bids, "bid");
    visit(asks, "ask");

    for (const [price, level] of this.levels) {
      if (present.has(price)) continue;
      level.emaUsd *= 1 - alphaDown;
      if (level.emaUsd < pruneUsd || Math.abs(price - mid) / mid > 1.5 * bandPct) {
        this.forget(price, level);
      }
    }

    const spread = this.flooredSpread([...this.levels.values()].map((l) => l.emaUsd));
    if (spread > 0) {
      this.hist.push(spread);
      if (this.hist.length > this.cfg.histLen) this.hist.shift();
    }
  }

  score(price: number): number {
    if (this.hist.length < this.cfg.minWarmSamples) return NaN;
    const level = this.levels.get(price);
    if (level === undefined) return NaN;
    const sib = this.siblings(price, level.side, level.dist);
    if (sib.length < this.cfg.minSiblings) return NaN;
    return (level.emaUsd - median(sib)) / this.flooredSpread(sib);
  }

  classify(price: number): DensityClass | null {
    const s = this.score(price);
    if (Number.isNaN(s)) return null;
    const level = this.levels.get(price) as TrackedLevel;
    if (this.sampleTs - level.firstSeen < this.cfg.stableMs) return "noise";
    if (s >= this.cfg.wallScore) return "wall";
    if (s >= this.cfg.elevatedScore) return "elevated";
    return "noise";
  }

  get warm(): boolean {
    return this.hist.length >= this.cfg.minWarmSamples && this.levels.size >= this.cfg.minSiblings;
  }

  get sampleCount(): number {
    return this.hist.length;
  }

  /** Percentiles of this instrument's own levels, so a wall stays rare on a calm, even book. */
  baseline(): DensityBaseline | null {
    const values = [...this.levels.values()].map((l) => l.emaUsd).sort((a, b) => a - b);
    const n = values.length;
    if (n < this.cfg.minSiblings) return null;
    const q = (p: number) =>
      values[Math.min(n - 1, Math.max(0, Math.floor(p * (n - 1) + 0.5)))] as number;
    const med = q(0.5);
    return {
      med,
      mad: mad(values, med),
      elevatedUsd: Math.max(q(0.85), 2 * med),
      wallUsd: Math.max(1.4 * q(0.99), 8 * med, 3 * q(0.9)),
      qtyScaleUsd: Math.max(q(0.97), 4 * med, 2.2 * q(0.85)),
    };
  }

  reset(): void {
    this.levels.clear();
    this.groups.clear();
    this.hist = [];
    this.sampleTs = 0;
  }
}
