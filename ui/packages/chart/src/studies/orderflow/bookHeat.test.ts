import { beforeAll, describe, expect, it } from "vitest";
import { setChartAdapter } from "../../adapter";
import { linearView } from "../../render/testView";
import { RecordingCanvas } from "../../testing/recordingCanvas";
import {
  aggregateByBar,
  bookHeatGrid,
  bucketStep,
  liquidityZones,
  mergeBookHistory,
  recordBook,
  sampleBook,
  topThreshold,
  type BookHeatGrid,
} from "./bookHeat";
import { paintBookHeat, type BookHeatSettings } from "./bookHeatPlugin";

beforeAll(() => {
  setChartAdapter({
    colors: () => ({ bull: "#00ff00", bear: "#ff0000", info: "#0000ff", warn: "#ffaa00" }),
    klines: async () => [],
    dailyBars: async () => [],
  });
});

/** One bar whose rows hold the given sizes. */
function grid(rows: number[], step = 1, lo = 100): BookHeatGrid {
  return {
    step,
    bars: [0],
    lo,
    rows: rows.length,
    cells: Float32Array.from(rows),
    max: Math.max(...rows),
  };
}

describe("book buckets and samples", () => {
  it.each([
    [65_000, 0.1, 20],
    [100, 0.01, 0.05],
    [100, 0.1, 0.1],
    [2, 0.0001, 0.0005],
    [40_000, 0, 10],
  ])("bucketStep(%s, tick %s) = %s", (mid, tick, want) => {
    expect(bucketStep(mid, tick)).toBeCloseTo(want, 12);
  });

  it("sums both sides within ±2 % of the mid and drops the rest", () => {
    const book = {
      bids: new Map([
        [99.5, 2],
        [99.2, 3],
        [97, 50],
      ]),
      asks: new Map([
        [100.5, 4],
        [103, 50],
      ]),
    };
    const col = sampleBook(book, 100, 1, 60)!;
    expect(col.lo).toBe(98);
    const at = (price: number) => col.q[price - col.lo];
    expect(at(99)).toBe(5);
    expect(at(100)).toBe(4);
    expect([...col.q].reduce((a, b) => a + b, 0)).toBe(9);
  });

  it("counts a minute sampled locally only once, and weighs a service minute as 60 samples", () => {
    const local = [{ t: 120, lo: 100, q: Float32Array.from([10]) }];
    const minutes = [
      { t: 120, s: 1, m: 100, r: [[100, 999]] as [number, number][] },
      { t: 180, s: 2, m: 100, r: [[50, 1]] as [number, number][] },
      { t: 240, s: 1, m: 100, r: [] },
    ];
    const cols = mergeBookHistory(local, 1, minutes);
    expect(cols.map((c) => [c.t, c.lo, [...c.q], c.w ?? 1])).toEqual([
      [120, 100, [10], 1],
      [180, 100, [1], 60],
    ]);
    const g = aggregateByBar(cols, 1, 300);
    expect(g.bars).toEqual([0]);
    expect(g.cells[0]).toBeCloseTo((10 + 60) / 61, 6);
  });
});

describe("book heat filters and zones", () => {
  it.each([
    [25, 7],
    [50, 5],
    [100, 0],
  ])("Show largest %s %% cuts at %s", (pct, cut) => {
    expect(topThreshold(grid([3, 1, 0, 8, 2, 7, 5, 6, 4]), 0, 0, pct)).toBe(cut);
  });

  it("makes one zone of two adjacent top rows and takes the next from two rows away", () => {
    const zones = liquidityZones(grid([1, 2, 9, 10, 3, 8, 0]), 0, 0, 2);
    expect(zones).toEqual([
      { price: 103.5, avg: 10 },
      { price: 105.5, avg: 8 },
    ]);
  });

  it("paints only the largest quarter of the cells the chart sampled", () => {
    const symbol = "HEATUSDT";
    // 8 buckets with sizes 1..8 in one minute.
    const bids = new Map<number, number>();
    for (let k = 0; k < 8; k++) bids.set(99.25 + k * 0.05, k + 1);
    const book = { bids, asks: new Map<number, number>() };
    for (let s = 0; s < 3; s++) recordBook(symbol, book, 99.5, 0.01, 6000 + s);
    expect(bookHeatGrid(symbol, 60)?.step).toBeCloseTo(0.05, 12);

    const ctx = new RecordingCanvas();
    const times = [5940, 6000];
    const cols = [times, [99, 99], [100, 100], [99, 99], [99.9, 99.9], [1, 1]];
    const v = linearView(ctx, cols, { width: 600, height: 400 }, [5900, 6100], [99, 100]);
    const paint = (settings: BookHeatSettings) => {
      ctx.fillRects = [];
      paintBookHeat(
        v,
        { enabled: () => true, symbol: () => symbol, tfSec: () => 60, settings: () => settings },
        {
          touch: () => ({ minutes: [], version: 0 }),
          venue: () => "binance",
          nowSec: () => 6100,
          onHistory: () => () => {},
        },
      );
      return ctx.fillRects.length;
    };
    expect(paint({ bhTopPct: "25", bhZones: false })).toBe(2);
    expect(paint({ bhTopPct: "50", bhZones: false })).toBe(4);
    // Coloured by side, the book below the close reads as bids.
    expect(paint({ bhTopPct: "50", bhZones: false, bhColor: "sides" })).toBe(4);
    expect(ctx.fillRects.every((r) => r.color.startsWith("rgba(0,255,0"))).toBe(true);
  });
});
