import { describe, expect, it } from "vitest";
import { aggregateBar } from "./footprintMath";
import { computeLiquidationLevels } from "./liquidationLevels";
import {
  cellAt,
  coarsen,
  compactNum,
  createMagStore,
  fromBookHeat,
  fromFootprint,
  magKindOf,
  niceRowStep,
  resizeFrame,
  scaleFrame,
  stepMerge,
  topCells,
  valueIn,
} from "./magnifierModel";

/** Flat bars at 98–99 with volume 1, one pivot high of 100 at `index`, closing at 99. */
function pivotBars(n: number, index: number, pivotVolume: number) {
  const highs: number[] = Array.from({ length: n }, (_, i) => (i === index ? 100 : 99));
  const lows = highs.map(() => 98);
  const closes = highs.map(() => 99);
  const volumes = highs.map((_, i) => (i === index ? pivotVolume : 1));
  return { highs, lows, closes, volumes };
}

describe("liquidation estimator", () => {
  it("projects a 1.5× volume pivot high of 100 to the tiers within 10 % of the close of 99", () => {
    // 30 bars before the pivot: its average is (30 + v) / 31, so v = 1.5 × that gives 1.5.
    const v = 45 / 29.5;
    const b = pivotBars(40, 30, v);
    const levels = computeLiquidationLevels(b.highs, b.lows, b.closes, b.volumes);
    expect(levels.map((l) => Number(l.price.toFixed(6)))).toEqual([101, 102, 104]);
    expect(levels.map((l) => l.lev)).toEqual(["100x", "50x", "25x"]);
    expect(levels.every((l) => l.isShort && !l.hot)).toBe(true);
    expect(levels[0]!.volumeScore).toBeCloseTo(1.5, 9);
  });

  it.each([
    ["below the volume condition of every tier", 0.5, 0],
    ["a later high that reaches 101 and 102", 1.6, 1],
  ])("keeps nothing it should not: %s", (_name, v, want) => {
    const b = pivotBars(40, 30, v);
    if (want === 1) b.highs[38] = 102;
    const levels = computeLiquidationLevels(b.highs, b.lows, b.closes, b.volumes);
    expect(levels.map((l) => Number(l.price.toFixed(6)))).toEqual(want === 1 ? [104] : []);
  });
});

describe("magnifier frame and merge", () => {
  it('"]" from 1 reaches 64 and stays; "[" comes back to 1 and stays', () => {
    const up: number[] = [];
    let m = 1;
    for (let i = 0; i < 8; i++) up.push((m = stepMerge(m, 1)));
    expect(up).toEqual([2, 4, 8, 16, 32, 64, 64, 64]);
    for (let i = 0; i < 8; i++) m = stepMerge(m, -1);
    expect(m).toBe(1);
    expect(stepMerge(3, -1)).toBe(1);
  });

  it.each([
    [{ t0: 0, t1: 100, p0: 0, p1: 1200 }, 100],
    [{ t0: 0, t1: 100, p0: 100, p1: 101 }, 0.1],
    [{ t0: 0, t1: 100, p0: 100, p1: 100.3 }, 0.05],
  ])("a frame %j has liquidation rows of %s", (f, step) => {
    expect(niceRowStep(f)).toBeCloseTo(step, 12);
  });

  it.each([
    ["br", 200, 90, { t0: 0, t1: 200, p0: 90, p1: 110 }],
    ["tl", -50, 120, { t0: -50, t1: 100, p0: 100, p1: 120 }],
    // Dragged past the opposite corner: held at the minimum size.
    ["tr", -10, 50, { t0: 0, t1: 20, p0: 100, p1: 101 }],
  ] as const)("resizing %s follows the pointer within the minimums", (corner, t, p, want) => {
    const f = { t0: 0, t1: 100, p0: 100, p1: 110 };
    expect(resizeFrame(f, corner, t, p, 20, 1)).toEqual(want);
  });

  it("scales about the centre", () => {
    const f = scaleFrame({ t0: 0, t1: 100, p0: 100, p1: 110 }, 1.1);
    expect([f.t0, f.t1, f.p0, f.p1].map((v) => Number(v.toFixed(9)))).toEqual([
      -5, 105, 99.5, 110.5,
    ]);
  });

  it.each([
    [{ bhMag: true, showBookHeat: true, fpMag: true, showFootprint: true }, "book"],
    [{ bhMag: true, showBookHeat: false, fpMag: true, showFootprint: true }, "footprint"],
    [{ liqMag: true, liquidations: true }, "liq"],
    [{ fpMag: true }, null],
  ])("magKindOf(%j) = %s", (settings, kind) => {
    expect(magKindOf(settings)).toBe(kind);
  });

  it("tells every subscriber of a change and stops after unsubscribing", () => {
    const store = createMagStore();
    const seen: number[] = [];
    const off = store.subscribe(() => seen.push(store.get().merge));
    store.set({ merge: 2 });
    off();
    store.set({ merge: 4 });
    expect(seen).toEqual([2]);
    expect(store.get()).toMatchObject({ merge: 4, frame: null, hover: null });
  });
});

describe("magnifier grids", () => {
  const frame = { t0: 0, t1: 180, p0: 100, p1: 103 };

  it("folds the footprint's bars into the frame with each bar's POC", () => {
    const bars = [
      aggregateBar(
        0,
        [
          {
            bin: 1,
            rows: [
              [100, 1, 2],
              [101, 5, 5],
              [106, 9, 9],
            ],
          },
        ],
        1,
      ),
      aggregateBar(60, [{ bin: 1, rows: [[102, 3, 1]] }], 1),
      aggregateBar(600, [{ bin: 1, rows: [[101, 7, 7]] }], 1),
    ];
    const g = fromFootprint(bars, frame, 60, 1);
    expect(g.bars).toEqual([0, 60]);
    expect(g.prices).toEqual([100, 101, 102, 103]);
    expect(g.buy).toEqual([
      [1, 5, 0, 0],
      [0, 0, 3, 0],
    ]);
    expect(g.poc).toEqual([1, 2]);
    expect(g.max).toBe(10);
    const merged = coarsen(g, 2);
    expect(merged.prices).toEqual([100, 102]);
    expect(merged.buy[0]).toEqual([6, 0]);
    expect(merged.poc).toEqual([0, 1]);
    expect(topCells(g, 2)).toEqual([
      { bar: 0, row: 1, total: 10 },
      { bar: 1, row: 2, total: 4 },
    ]);
  });

  it("splits book cells into bids below the bar's close and asks above it, in dollars", () => {
    const grid = {
      step: 1,
      bars: [0],
      lo: 100,
      rows: 3,
      cells: Float32Array.from([2, 0, 4]),
      max: 4,
    };
    const g = fromBookHeat(grid, frame, 60, () => 101.2, "usd", 1);
    // A bucket's middle lands on the row it rounds to.
    expect(g.buy[0]).toEqual([0, 2 * 100.5, 0, 0]);
    expect(g.sell[0]).toEqual([0, 0, 0, 4 * 102.5]);
  });

  it.each([
    [1_710_000, "1.7M"],
    [12_300, "12k"],
    [0.034, "0.034"],
    [-2_500, "-2.5k"],
    [3e9, "3B"],
    [0, "0"],
  ])("compactNum(%s) = %s", (v, text) => {
    expect(compactNum(v)).toBe(text);
  });

  it.each([
    ["footprint", "usd", 2, 100, 200],
    ["liq", "qty", 200, 100, 2],
    ["liq", "qty", 200, 0, 0],
    ["book", "usd", 5, 100, 5],
  ] as const)("valueIn(%s, %s, %s at %s) = %s", (kind, unit, v, p, want) => {
    expect(valueIn(kind, unit, v, p)).toBe(want);
  });

  it("finds the cell under a point: nearest bar, earlier on ties, row at or below", () => {
    const g = fromFootprint(
      [
        aggregateBar(0, [{ bin: 1, rows: [[101, 1, 1]] }], 1),
        aggregateBar(60, [{ bin: 1, rows: [[101, 1, 1]] }], 1),
      ],
      frame,
      60,
      1,
    );
    expect(cellAt(g, 30, 102.7)).toEqual({ bar: 0, row: 2 });
    expect(cellAt(g, 50, 100)).toEqual({ bar: 1, row: 0 });
  });
});
