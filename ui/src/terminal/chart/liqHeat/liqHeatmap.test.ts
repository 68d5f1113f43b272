import { describe, expect, it } from "vitest";
import type { Candle } from "../../../market/candles/klines";
import {
  autoLiqBins,
  buildLiqHeatCache,
  computeLiqHeatmap,
  heatColor,
  type LiqHeatmap,
} from "./liqHeatmap";
import { LiqHeatFeeder, liqHeatOf } from "./useLiqHeat";

/** Flat bars at 100, one minute apart; only the first trades (10 units, $1000). */
function flatBars(n: number, firstBuyVol?: number, buyVolOnAll = firstBuyVol !== undefined) {
  return Array.from({ length: n }, (_, i): Candle => {
    const c: Candle = { time: i * 60, open: 100, high: 100, low: 100, close: 100, volume: 0 };
    if (i === 0) c.volume = 10;
    if (buyVolOnAll) c.buyVol = i === 0 ? firstBuyVol! : 0;
    return c;
  });
}

function mapOf(candles: readonly Candle[], bins = 280): LiqHeatmap {
  const taker = candles.every((c) => c.buyVol !== undefined) ? candles.map((c) => c.buyVol!) : null;
  const map = computeLiqHeatmap(
    candles.map((c) => c.time),
    candles.map((c) => c.open),
    candles.map((c) => c.high),
    candles.map((c) => c.low),
    candles.map((c) => c.close),
    candles.map((c) => c.volume),
    { bins, takerBuy: taker },
  );
  expect(map).not.toBeNull();
  return map!;
}

/** The mass of one column between two prices (by bin centre). */
function mass(map: LiqHeatmap, col: number, from: number, to: number): number {
  let sum = 0;
  for (let b = 0; b < map.bins; b++) {
    const p = map.pMin + (b + 0.5) * map.binH;
    if (p >= from && p < to) sum += map.grid[col * map.bins + b]!;
  }
  return sum;
}

describe("liquidation deposits", () => {
  it.each([
    ["no taker data: an even split", undefined, 0.5],
    ["taker buys of 8 in 10", 8, 0.8],
    ["all taker buys, bounded to 95 %", 10, 0.95],
    ["no taker buys, bounded to 5 %", 0, 0.05],
  ])("%s", (_what, buyVol, longShare) => {
    const map = mapOf(flatBars(12, buyVol));
    // The first bar's $1000 shows in the next column, decayed once.
    const longs = mass(map, 1, 80, 99.95);
    const shorts = mass(map, 1, 100.05, 120);
    expect(longs).toBeCloseTo(1000 * longShare * 0.996, 3);
    expect(shorts).toBeCloseTo(1000 * (1 - longShare) * 0.996, 3);
  });

  it("a partly known taker split counts as none", () => {
    const candles = flatBars(12, 8, false);
    candles[0]!.buyVol = 8;
    const cache = liqHeatOf(candles, 280, 0);
    const even = liqHeatOf(flatBars(12), 280, 0);
    expect(cache!.pixels).toEqual(even!.pixels);
  });

  it("each leverage tier takes its share at its distance", () => {
    const map = mapOf(flatBars(12));
    // 10× takes 40 % at 90 and 110; 100× takes 10 % at 99 and 101.
    expect(mass(map, 1, 89.5, 90.5) / mass(map, 1, 98.8, 99.2)).toBeCloseTo(4, 6);
    expect(mass(map, 1, 109.5, 110.5) / mass(map, 1, 100.8, 101.2)).toBeCloseTo(4, 6);
  });

  it("price trading through a level clears it; untouched levels fade by 0.4 % a bar", () => {
    const candles = flatBars(12);
    candles[2] = { ...candles[2]!, low: 98.5 };
    const map = mapOf(candles);
    expect(mass(map, 2, 98.8, 99.2)).toBeGreaterThan(0);
    expect(mass(map, 3, 98.8, 99.2)).toBe(0);
    expect(mass(map, 3, 97.8, 98.2) / mass(map, 2, 97.8, 98.2)).toBeCloseTo(0.996, 6);
  });

  it("a deposit too small to reach 1 never shows", () => {
    const candles = flatBars(12);
    candles[0]!.volume = 0.01;
    expect(mapOf(candles).maxCell).toBe(0);
  });

  it("real liquidations brighten where they happened and blend in over the last bars", () => {
    const candles = flatBars(20);
    const args = [
      candles.map((c) => c.time),
      candles.map((c) => c.open),
      candles.map((c) => c.high),
      candles.map((c) => c.low),
      candles.map((c) => c.close),
      candles.map((c) => c.volume),
    ] as const;
    const plain = computeLiqHeatmap(...args, { bins: 280 })!;
    const real = computeLiqHeatmap(...args, {
      bins: 280,
      liquidations: [{ price: 90, usd: 5000 }],
    })!;
    // Before the blended tail only the boost shows: 2.4 times the estimate at 90.
    expect(mass(real, 1, 89.9, 90.1) / mass(plain, 1, 89.9, 90.1)).toBeCloseTo(2.4, 6);
    // The last bar carries the whole blurred density on top.
    expect(mass(real, 19, 85, 95) - 2.4 * mass(plain, 19, 85, 95)).toBeGreaterThan(5000);
  });

  it.each([
    ["fewer than 10 bars", 9],
    ["no bars", 0],
  ])("%s make no map", (_what, n) => {
    const c = flatBars(n);
    const cols = [c.map((b) => b.time), c.map((b) => b.open), c.map((b) => b.high)] as const;
    expect(
      computeLiqHeatmap(
        ...cols,
        c.map((b) => b.low),
        c.map((b) => b.close),
        [],
      ),
    ).toBeNull();
  });

  it.each([
    [11, false],
    [12, true],
  ])("the chart's map needs 12 bars: %i bars make one: %s", (n, made) => {
    expect(liqHeatOf(flatBars(n), 280, 0) !== null).toBe(made);
  });
});

describe("price rows", () => {
  // Bars of range `range` around 100.
  const rows = (range: number, minBins: number) =>
    autoLiqBins(
      Array.from({ length: 20 }, () => 100 + range / 2),
      Array.from({ length: 20 }, () => 100 - range / 2),
      minBins,
    );
  it.each([
    ["a typical bar spans three rows", 1, 40, 69],
    ["never fewer than the setting", 1, 320, 320],
    ["never more than 1200", 0.01, 40, 1200],
    ["flat bars take the setting", 0, 320, 320],
  ])("%s", (_what, range, minBins, expected) => {
    expect(rows(range, minBins)).toBe(expected);
  });
});

describe("heat colours", () => {
  it.each([
    [0, [48, 20, 90]],
    [0.125, [53, 50, 150]],
    [0.25, [58, 80, 210]],
    [0.5, [255, 230, 50]],
    [0.75, [255, 130, 20]],
    [1, [235, 50, 10]],
    [-1, [48, 20, 90]],
    [7, [235, 50, 10]],
    [Number.NaN, [48, 20, 90]],
  ])("%d → %j", (f, rgb) => {
    expect(heatColor(f)).toEqual(rgb);
  });
});

describe("the map's image", () => {
  const grid = (cols: number, bins: number, cells: Record<number, number>): LiqHeatmap => {
    const g = new Float32Array(cols * bins);
    let max = 0;
    for (const [i, v] of Object.entries(cells)) {
      g[Number(i)] = v;
      max = Math.max(max, v);
    }
    return { grid: g, cols, bins, pMin: 90, pMax: 110, binH: 20 / bins, maxCell: max };
  };
  const times = (n: number, step = 60) => Array.from({ length: n }, (_, i) => i * step);
  const alphaAt = (px: Uint8ClampedArray, cols: number, row: number, col: number) =>
    px[(row * cols + col) * 4 + 3];

  it.each([
    ["no map", null, times(3)],
    ["nothing lit", grid(3, 2, {}), times(3)],
    ["a single bar", grid(1, 2, { 0: 5 }), times(1)],
  ])("%s makes no image", (_what, map, t) => {
    expect(buildLiqHeatCache(map, t)).toBeNull();
  });

  it("puts the highest price on the top row", () => {
    // Column 0, bin 2 of 3 (the top price).
    const cache = buildLiqHeatCache(grid(2, 3, { 2: 50 }), times(2))!;
    expect(alphaAt(cache.pixels, 2, 0, 0)).toBeGreaterThan(0);
    expect(alphaAt(cache.pixels, 2, 2, 0)).toBe(0);
    expect([...cache.pixels.slice(0, 3)]).toEqual(heatColor(1));
  });

  it("scales brightness to the 99.9th percentile, so one extreme cell does not darken the rest", () => {
    const cells: Record<number, number> = {};
    for (let i = 0; i < 2000; i++) cells[i] = 10;
    cells[2000] = 1e6;
    const cache = buildLiqHeatCache(grid(2001, 1, cells), times(2001))!;
    expect(alphaAt(cache.pixels, 2001, 0, 0)).toBe(Math.round(0.85 * 255));
  });

  it.each([
    [0, Math.round(0.85 * 255), Math.round(0.5 ** 0.35 * 0.85 * 255)],
    [100, 255, Math.round(0.5 ** 2.5 * 1.35 * 255)],
    [250, 255, Math.round(0.5 ** 2.5 * 1.35 * 255)],
  ])("intensity %i: a full cell's alpha %i, a half cell's %i", (power, full, half) => {
    const cache = buildLiqHeatCache(grid(2, 1, { 0: 100, 1: 50 }), times(2), power)!;
    // Two lit cells: the percentile is the larger.
    expect(alphaAt(cache.pixels, 2, 0, 0)).toBe(full);
    expect(alphaAt(cache.pixels, 2, 0, 1)).toBe(half);
  });

  it("splits the bars into gap-free runs and keeps half a bar", () => {
    const t = [0, 60, 120, 300, 360, 420, 480];
    const cache = buildLiqHeatCache(grid(7, 1, { 0: 5 }), t)!;
    expect(cache.halfBar).toBe(30);
    expect(cache.segments).toEqual([
      { c0: 0, c1: 2, t0: 0, t1: 120 },
      { c0: 3, c1: 6, t0: 300, t1: 480 },
    ]);
    expect([cache.ts0, cache.tsLast]).toEqual([0, 480]);
  });
});

describe("feeding the heat map", () => {
  function rig(on = true) {
    let tick: (() => void) | null = null;
    const feeder = new LiqHeatFeeder({
      setInterval: (fn) => {
        tick = fn;
        return 1;
      },
      clearInterval: () => {
        tick = null;
      },
    });
    const state = { candles: flatBars(30), repaints: 0 };
    const feed = (over: Partial<Parameters<LiqHeatFeeder["update"]>[0]> = {}) => ({
      on,
      candles: () => state.candles,
      heatBins: 320,
      heatPower: 45,
      heatSmooth: false,
      symbol: "BTCUSDT",
      interval: "1m",
      repaint: () => {
        state.repaints += 1;
      },
      ...over,
    });
    return { feeder, state, feed, tick: () => tick?.(), ticking: () => tick !== null };
  }

  it("computes at once when on, again only when the bars change, and empties when off", () => {
    const { feeder, state, feed, tick, ticking } = rig();
    feeder.update(feed());
    const first = feeder.holder.value;
    expect(first).not.toBeNull();
    tick();
    expect(feeder.holder.value).toBe(first);
    state.candles = [...state.candles, { ...state.candles[29]!, time: 30 * 60, volume: 5 }];
    tick();
    expect(feeder.holder.value).not.toBe(first);
    const repaints = state.repaints;
    feeder.update(feed({ on: false }));
    expect(feeder.holder.value).toBeNull();
    expect(state.repaints).toBe(repaints + 1);
    expect(ticking()).toBe(false);
  });

  it.each([
    ["the intensity", { heatPower: 80 }, true],
    ["the row setting", { heatBins: 600 }, true],
    ["smoothing (a repaint only)", { heatSmooth: true }, false],
  ] as [string, { heatPower?: number; heatBins?: number; heatSmooth?: boolean }, boolean][])(
    "a change of %s recomputes: %s",
    (_what, change, recomputed) => {
      const { feeder, state, feed } = rig();
      feeder.update(feed());
      const first = feeder.holder.value;
      const repaints = state.repaints;
      feeder.update(feed(change));
      expect(feeder.holder.value !== first).toBe(recomputed);
      expect(state.repaints).toBe(repaints + 1);
      expect(feeder.holder.smooth).toBe(change.heatSmooth === true);
    },
  );

  it("a symbol switch drops the old symbol's map before the new bars arrive", () => {
    const { feeder, state, feed } = rig();
    feeder.update(feed());
    state.candles = [];
    feeder.update(feed({ symbol: "ETHUSDT" }));
    expect(feeder.holder.value).toBeNull();
  });

  it("while off nothing is computed", () => {
    const { feeder, feed, ticking } = rig(false);
    feeder.update(feed());
    expect(feeder.holder.value).toBeNull();
    expect(ticking()).toBe(false);
  });
});
