import { describe, expect, it } from "vitest";
import { DensityModel, mad, median } from "./density";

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
