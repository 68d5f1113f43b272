import { describe, expect, it } from "vitest";
import {
  DEFAULT_DENSITY_CONFIG,
  DensityModel,
  mad,
  median,
  type BookSide,
  type DensityConfig,
} from "./density";

/** A book side from [price, dollars] pairs. */
function side(levels: readonly (readonly [number, number])[]): Map<number, number> {
  return new Map(levels.map(([price, usd]) => [price, usd / price]));
}

const EMPTY = new Map<number, number>();
const MID = 100;

/** Nine bids of `usd` dollars each between 99.1 and 99.9: one side, one distance band. */
function flatBids(usd: number, except: number[] = []): [number, number][] {
  const out: [number, number][] = [];
  for (let i = 1; i <= 9; i++) {
    const price = Math.round((100 - i / 10) * 100) / 100;
    if (!except.includes(price)) out.push([price, usd]);
  }
  return out;
}

/** Samples the same book `n` times, `stepMs` apart, from `t0`; returns the time after the last. */
function feed(m: DensityModel, bids: Map<number, number>, n: number, t0: number, stepMs = 100) {
  for (let i = 0; i < n; i++) m.sample(bids, EMPTY, MID, t0 + i * stepMs);
  return t0 + n * stepMs;
}

describe("median and mad", () => {
  it.each([
    [[], 0, 0],
    [[5], 5, 0],
    [[3, 1, 2], 2, 1],
    [[4, 1, 3, 2], 2.5, 1],
    [[-2, 0, 0, 10], 0, 1],
  ])("of %j: median %d, mad %d", (values, med, dev) => {
    expect(median(values)).toBe(med);
    expect(mad(values)).toBe(dev);
  });

  it("agrees with a full sort on lists with repeats, odd and even", () => {
    let x = 12345;
    const next = () => (x = (x * 1103515245 + 12345) % 2 ** 31) % 50;
    for (let n = 1; n <= 60; n++) {
      const values = Array.from({ length: n }, next);
      const sorted = [...values].sort((a, b) => a - b);
      const mid = n >> 1;
      const expected =
        n % 2 ? sorted[mid] : ((sorted[mid - 1] as number) + (sorted[mid] as number)) / 2;
      expect(median(values), values.join()).toBe(expected);
    }
  });

  it("measures the deviation about a given centre", () => {
    expect(mad([1, 2, 3], 0)).toBe(2);
  });
});

describe("DensityModel", () => {
  it("ignores a sample without a usable mid", () => {
    const m = new DensityModel();
    const t = feed(m, side(flatBids(10_000)), 12, 0);
    const before = { count: m.sampleCount, base: m.baseline(), score: m.score(99.5) };
    for (const mid of [0, NaN, -1]) m.sample(side([[99.5, 1_000_000]]), EMPTY, mid, t);
    expect({ count: m.sampleCount, base: m.baseline(), score: m.score(99.5) }).toEqual(before);
  });

  it("judges nothing with fewer than six siblings or ten history samples", () => {
    const few = new DensityModel();
    feed(few, side(flatBids(10_000).slice(0, 6)), 20, 0);
    expect(few.score(99.9)).toBeNaN();
    expect(few.classify(99.9)).toBeNull();

    const cold = new DensityModel();
    feed(cold, side(flatBids(10_000)), 9, 0);
    expect(cold.warm).toBe(false);
    expect(cold.score(99.9)).toBeNaN();
    feed(cold, side(flatBids(10_000)), 1, 900);
    expect(cold.warm).toBe(true);
    expect(cold.score(99.9)).toBe(0);
  });

  it("starts a big newcomer at its neighbours' median and keeps it noise for 4 s", () => {
    const m = new DensityModel();
    const calm = flatBids(50_000);
    let t = feed(m, side(calm), 20, 0);
    const withBig = side([...calm, [99.05, 1_000_000]]);
    // Siblings all 50 000: median 50 000, spread floored at 0.35 × 50 000.
    const spread = 17_500;
    m.sample(withBig, EMPTY, MID, t);
    expect(m.score(99.05)).toBeCloseTo(0, 9);
    m.sample(withBig, EMPTY, MID, (t += 100));
    // 5 % of the 950 000 gap per sample.
    expect(m.score(99.05)).toBeCloseTo(47_500 / spread, 6);
    const firstSeen = t - 100;
    feed(m, withBig, 38, t + 100);
    expect(m.classify(99.05)).toBe("noise");
    m.sample(withBig, EMPTY, MID, firstSeen + 4000);
    expect(m.classify(99.05)).toBe("wall");
    expect(m.classify(99.5)).toBe("noise");
  });

  it("restarts the presence clock of a level that suddenly restacks", () => {
    const m = new DensityModel();
    const calm = flatBids(10_000);
    const t = feed(m, side(calm), 100, 0);
    const restacked = side([...flatBids(10_000, [99.5]), [99.5, 40_000]]);
    feed(m, restacked, 39, t);
    expect(m.score(99.5)).toBeGreaterThan(3.5);
    expect(m.classify(99.5)).toBe("noise");
    m.sample(restacked, EMPTY, MID, t + 4000);
    expect(m.classify(99.5)).toBe("wall");
  });

  it("decays a vanished level to 5 % per sample and forgets it below 200 dollars", () => {
    const m = new DensityModel();
    const t = feed(m, side(flatBids(10_000)), 20, 0);
    const without = side(flatBids(10_000, [99.5]));
    m.sample(without, EMPTY, MID, t);
    // 500 dollars against siblings of 10 000: still tracked and judged.
    expect(m.score(99.5)).toBeLessThan(0);
    m.sample(without, EMPTY, MID, t + 100);
    expect(m.score(99.5)).toBeNaN();
  });

  it("compares a level only with its own side and distance band", () => {
    const m = new DensityModel();
    const bids = side(flatBids(10_000));
    // Asks ten times larger, and bids beyond 1 % (another band) ten times larger too.
    const asks = side(flatBids(100_000).map(([p, usd]) => [200 - p, usd]));
    const farBids = side([
      ...flatBids(10_000),
      ...flatBids(100_000).map(([p, u]) => [p - 1, u] as [number, number]),
    ]);
    for (let i = 0; i < 20; i++) m.sample(i < 10 ? bids : farBids, asks, MID, i * 100);
    expect(m.score(99.5)).toBe(0);
    expect(m.score(100.5)).toBe(0);
  });

  it.each([
    ["five levels", 5, 1000, null],
    [
      "a hundred equal levels of 1000 dollars",
      100,
      1000,
      { med: 1000, mad: 0, elevatedUsd: 2000, wallUsd: 8000, qtyScaleUsd: 4000 },
    ],
  ])("gives the baseline of %s", (_name, count, usd, expected) => {
    const m = new DensityModel();
    const bids: [number, number][] = [];
    for (let i = 1; i <= count; i++) bids.push([100 - i * 0.02, usd]);
    m.sample(side(bids), EMPTY, MID, 0);
    const base = m.baseline();
    if (expected === null) {
      expect(base).toBeNull();
      return;
    }
    expect(base).not.toBeNull();
    for (const [key, value] of Object.entries(expected)) {
      expect(base?.[key as keyof typeof expected], key).toBeCloseTo(value, 6);
    }
  });

  it("forgets everything on reset", () => {
    const m = new DensityModel();
    feed(m, side(flatBids(10_000)), 20, 0);
    m.reset();
    expect(m.sampleCount).toBe(0);
    expect(m.baseline()).toBeNull();
    expect(m.warm).toBe(false);
  });
});

/** The model's sampling and scoring as first written: every newcomer's median found anew from its
 *  group's levels. The model must give the same numbers. */
class StraightforwardDensity {
  private readonly levels = new Map<
    number,
    { side: BookSide; group: number; emaUsd: number; dist: number; lastRawUsd: number }
  >();
  private readonly groups = new Map<number, Set<number>>();
  private hist: number[] = [];

  constructor(private readonly cfg: DensityConfig) {}

  private groupOf(side: BookSide, dist: number): number {
    const { bandPct, subBands } = this.cfg;
    const band = Math.min(subBands - 1, Math.max(0, Math.floor((dist / bandPct) * subBands)));
    return band * 2 + (side === "bid" ? 0 : 1);
  }

  private join(price: number, group: number): void {
    const members = this.groups.get(group) ?? new Set<number>();
    this.groups.set(group, members.add(price));
  }

  private siblings(price: number, group: number): number[] {
    const members = [...(this.groups.get(group) ?? [])].filter((p) => p !== price);
    return members.map((p) => this.levels.get(p)?.emaUsd as number);
  }

  private spread(population: readonly number[]): number {
    const m = median(population);
    const floor = this.hist.length > 0 ? median(this.hist) / 2 : 0;
    return Math.max(mad(population, m), this.cfg.madFloorFrac * m, this.cfg.madFloorUsd, floor);
  }

  sample(bids: Map<number, number>, asks: Map<number, number>, mid: number): void {
    const { bandPct, alphaUp, alphaDown, pruneUsd } = this.cfg;
    const present = new Set<number>();
    for (const [book, side] of [
      [bids, "bid"],
      [asks, "ask"],
    ] as const) {
      for (const [price, qty] of book) {
        const dist = Math.abs(price - mid) / mid;
        if (dist > bandPct) continue;
        const usd = qty * price;
        present.add(price);
        const level = this.levels.get(price);
        if (level === undefined) {
          const group = this.groupOf(side, dist);
          const m = median(this.siblings(price, group));
          const emaUsd = m > 0 ? Math.min(usd, m) : usd;
          this.join(price, group);
          this.levels.set(price, { side, group, emaUsd, dist, lastRawUsd: usd });
          continue;
        }
        if (usd > 3 * level.lastRawUsd) {
          const m = median(this.siblings(price, this.groupOf(level.side, dist)));
          if (usd > 3 * m && m > 0) level.emaUsd = m;
        }
        const a = usd >= level.emaUsd ? alphaUp : alphaDown;
        level.emaUsd = a * usd + (1 - a) * level.emaUsd;
        level.dist = dist;
        const group = this.groupOf(level.side, dist);
        if (group !== level.group) {
          this.groups.get(level.group)?.delete(price);
          this.join(price, group);
          level.group = group;
        }
        level.lastRawUsd = usd;
      }
    }
    for (const [price, level] of this.levels) {
      if (present.has(price)) continue;
      level.emaUsd *= 1 - alphaDown;
      if (level.emaUsd < pruneUsd || Math.abs(price - mid) / mid > 1.5 * bandPct) {
        this.levels.delete(price);
        this.groups.get(level.group)?.delete(price);
      }
    }
    const spread = this.spread([...this.levels.values()].map((l) => l.emaUsd));
    if (spread > 0) {
      this.hist.push(spread);
      if (this.hist.length > this.cfg.histLen) this.hist.shift();
    }
  }

  score(price: number): number {
    const level = this.levels.get(price);
    if (level === undefined) return NaN;
    const sib = this.siblings(price, this.groupOf(level.side, level.dist));
    if (sib.length < this.cfg.minSiblings) return NaN;
    return (level.emaUsd - median(sib)) / this.spread(sib);
  }
}

interface Sample {
  bids: Map<number, number>;
  asks: Map<number, number>;
  mid: number;
}

/** A seeded generator of 0 <= x < 1. */
function random(seed: number): () => number {
  let x = seed;
  return () => (x = (x * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
}

/** `n` levels a side from `mid` out, `tick` apart, sizes drawn from `size`, in book order. */
function book(mid: number, n: number, tick: number, size: () => number): Sample {
  const bids = new Map<number, number>();
  const asks = new Map<number, number>();
  for (let i = 1; i <= n; i++) {
    bids.set(Math.round((mid - i * tick) * 1e6) / 1e6, size());
    asks.set(Math.round((mid + i * tick) * 1e6) / 1e6, size());
  }
  return { bids, asks, mid };
}

const next = random(7);
const wide = () => 0.5 + 200 * next() ** 4;
const fewSizes = () => [1, 2, 2, 5][Math.floor(next() * 4)] as number;
const grown = book(100, 400, 0.01, wide);
const sparse: Sample = {
  bids: new Map([...grown.bids].filter((_, i) => i % 3 === 0)),
  asks: new Map([...grown.asks].filter((_, i) => i % 2 === 0)),
  mid: 100,
};
const restacked: Sample = {
  ...grown,
  bids: new Map([...grown.bids].map(([p, q], i) => [p, i % 17 === 0 ? q * 40 : q])),
};

describe("DensityModel against the straightforward sampling", () => {
  it.each([
    ["a first book of a thousand levels a side", [book(100, 1000, 0.002, wide)]],
    ["a first book of few distinct sizes", [book(100, 600, 0.003, fewSizes)]],
    ["a book filling in around the levels it had", [sparse, grown, grown]],
    [
      "levels crossing distance bands among newcomers as the mid moves",
      [grown, book(100.7, 800, 0.005, wide)],
    ],
    ["restacked levels among newcomers", [sparse, restacked]],
    [
      "a level on both sides of a crossed book",
      [book(100, 300, 0.01, wide), book(100.02, 300, 0.01, wide)],
    ],
    ["levels that vanish and come back", [grown, sparse, sparse, grown]],
  ])("gives the same scores: %s", (_name, samples) => {
    const cfg = { ...DEFAULT_DENSITY_CONFIG, minWarmSamples: 1, minSiblings: 1 };
    const model = new DensityModel(cfg);
    const reference = new StraightforwardDensity(cfg);
    const prices = new Set<number>();
    samples.forEach((s, i) => {
      model.sample(s.bids, s.asks, s.mid, i * 100);
      reference.sample(s.bids, s.asks, s.mid);
      for (const p of [...s.bids.keys(), ...s.asks.keys()]) prices.add(p);
      const scores = [...prices].map((p) => [p, model.score(p)]);
      expect(scores, `sample ${i}`).toEqual([...prices].map((p) => [p, reference.score(p)]));
    });
  });
});
