import { describe, expect, it } from "vitest";
import type { ChartCandle } from "../adapter";
import { findAccumBoxes, followBox } from "./accumulation";
import { detectOrderBlocks } from "./orderBlocks";
import { computePivotZones, findPivotSetups, pivotZonesToShow, type PivotZone } from "./pivotZones";
import { detectSpringUtad } from "./springUtad";

type Ohlc = [o: number, h: number, l: number, c: number];

const candles = (rows: readonly Ohlc[]): ChartCandle[] =>
  rows.map(([open, high, low, close], i) => ({
    time: 1_700_000_000 + i * 3600,
    open,
    high,
    low,
    close,
    volume: 1,
  }));

/** A bar closing at `c` with a body of ±0.5 and a wick of 0.3 each side. */
const around = (c: number, up = true): Ohlc => {
  const o = up ? c - 0.5 : c + 0.5;
  return [o, Math.max(o, c) + 0.3, Math.min(o, c) - 0.3, c];
};

describe("pivot zones", () => {
  /** A swing high of 103 at bar 3 (pivot length 3), then flat bars and one later wick. */
  const withWick = (wick: number) =>
    candles(
      [100, 101, 102, 103, 102, 101, 100, 100, 100, 100, wick, 100, 100].map((h): Ohlc => [
        h - 0.6,
        h,
        h - 1,
        h - 0.5,
      ]),
    );

  it.each([
    ["a wick reaching the pivot exactly breaks it", 103, 0],
    ["a wick just short of it leaves the zone", 102.9, 1],
  ])("%s", (_name, wick, count) => {
    const zones = computePivotZones(withWick(wick), { pivotLen: 3, atrMult: 0.8 });
    expect(zones).toHaveLength(count);
    if (count === 1) {
      const z = zones[0]!;
      expect(z).toMatchObject({ type: "resistance", price: 103, startIdx: 3, active: true });
      expect(z.top - z.price).toBeCloseTo(z.price - z.btm, 9);
      expect(z.top).toBeGreaterThan(103);
    }
  });

  it("shows nothing for one uncrossed resistance (no setup) or too short a history", () => {
    const bars = withWick(102.9);
    expect(pivotZonesToShow(bars, { pivotLen: 3 })).toEqual({ zones: [], setups: [] });
    expect(computePivotZones(bars.slice(0, 10), { pivotLen: 3 })).toEqual([]);
  });

  const zone = (type: PivotZone["type"], price: number): PivotZone => ({
    type,
    price,
    top: price + 0.1,
    btm: price - 0.1,
    startIdx: 0,
    active: true,
  });

  it.each([
    [
      "resistances 100 and 100.6 at 0.7 %",
      [zone("resistance", 100), zone("resistance", 100.6)],
      99,
      "LONG",
      2,
    ],
    [
      "resistances 100 and 100.8 at 0.7 %",
      [zone("resistance", 100), zone("resistance", 100.8)],
      99,
      null,
      0,
    ],
    ["a single resistance", [zone("resistance", 100)], 99, null, 0],
    [
      "a third resistance outside the band",
      [zone("resistance", 100.6), zone("resistance", 101.5), zone("resistance", 100)],
      99,
      "LONG",
      2,
    ],
    [
      "supports 100 and 99.4 below the price",
      [zone("support", 99.4), zone("support", 100)],
      101,
      "SHORT",
      2,
    ],
  ])("%s", (_name, zones, price, side, count) => {
    const setups = findPivotSetups(zones, price, 0.7);
    expect(setups.map((s) => s.side)).toEqual(side === null ? [] : [side]);
    if (side !== null) {
      expect(setups[0]!.clusterCount).toBe(count);
      expect(setups[0]!.nearest.price).toBe(100);
    }
  });
});

describe("order blocks", () => {
  const base: Ohlc[] = [
    [100, 100.7, 99.9, 100.5],
    [100.5, 100.7, 99.8, 100],
    [100, 100.7, 99.9, 100.5],
    [100.5, 100.6, 99.9, 100], // the down candle before the impulse
    [100, 103.1, 99.95, 103], // the displacement
  ];

  it.each([
    [
      "a second displacement reaching back to the same candle",
      [
        [103, 107.2, 102.9, 107],
        [107, 107.1, 106.5, 106.8],
      ],
      null,
    ],
    ["the bar right after the displacement trading into it", [[103, 103.2, 100.5, 102]], 5],
  ] as [string, Ohlc[], number | null][])("%s: one block", (_name, rest, mitigated) => {
    const blocks = detectOrderBlocks(candles([...base, ...rest]), 3, 2);
    expect(blocks).toEqual([
      {
        idx: 3,
        displacementIdx: 4,
        kind: "bullish",
        high: 100.6,
        low: 99.9,
        mitigatedIdx: mitigated,
      },
    ]);
  });

  it("finds blocks of both directions, and none without structure", () => {
    const mirrored = candles(
      [...base, [103, 103.2, 102.8, 103.1] as Ohlc, [103.1, 103.2, 99, 99.1] as Ohlc].map(
        ([o, h, l, c]): Ohlc => [200 - o, 200 - l, 200 - h, 200 - c],
      ),
    );
    const blocks = detectOrderBlocks(mirrored, 3, 2);
    expect(blocks.map((b) => [b.kind, b.idx, b.displacementIdx])).toEqual([
      ["bearish", 3, 4],
      ["bullish", 5, 6],
    ]);
    expect(detectOrderBlocks(mirrored, 0, 2)).toEqual([]);
  });
});

describe("spring and UTAD", () => {
  const range: Ohlc[] = [
    [100, 101, 99, 100.5],
    [100.5, 100.8, 99.5, 100],
    [100, 100.9, 99.2, 100.2],
  ];
  it.each([
    ["a wick under the range low closing back inside", [100, 100.5, 98.5, 100], "spring", 99, 98.5],
    [
      "a spring even when its high also broke the range high",
      [100, 101.5, 98.5, 100],
      "spring",
      99,
      98.5,
    ],
    [
      "a wick over the range high closing back inside",
      [100.5, 101.6, 99.5, 100.5],
      "utad",
      101,
      101.6,
    ],
    ["a close beyond the range low", [100, 100.5, 98.5, 98.8], null, 0, 0],
  ] as [string, Ohlc, string | null, number, number][])("%s", (_name, bar, kind, level, wick) => {
    const events = detectSpringUtad(candles([...range, bar]), 3);
    expect(events).toEqual(
      kind === null ? [] : [{ idx: 3, kind, levelPrice: level, wickPrice: wick }],
    );
  });
});

describe("accumulation box life", () => {
  // A box [100, 110] over bars 0..9; its exit needs a close above 113.5 and a target of 125.
  const inside = Array.from({ length: 10 }, (_, i) => around(105, i % 2 === 0));
  const out = (c: number, h = c + 0.5): Ohlc => [c - 0.5, h, c - 1, c];
  const box = { top: 110, bottom: 100, start: 0, end: 9 };
  const times = <T>(k: number, x: T) => Array.from({ length: k }, () => x);

  it.each([
    [
      "a return after 5 bars is a false exit and the box lives on",
      [...times(5, out(115)), ...times(5, around(105))],
      -1,
      19,
      null,
    ],
    [
      "a false exit lets a later exit count from its own first bar",
      [...times(5, out(115)), ...times(5, around(105)), ...times(30, out(115))],
      20,
      19,
      "up",
    ],
    [
      "30 bars outside short of the target confirm the exit at the first",
      times(30, out(115)),
      10,
      9,
      "up",
    ],
    [
      "the target reached and held 10 bars confirms the exit",
      [...times(3, out(115)), ...times(8, out(126)), around(105)],
      10,
      9,
      "up",
    ],
    ["bars running out before a decision leave it active", times(5, out(95)), -1, 14, null],
  ] as [string, Ohlc[], number, number, string | null][])(
    "%s",
    (_name, after, exitIdx, endIdx, breakout) => {
      const b = followBox(candles([...inside, ...after]), box, { returnBars: 10 }).box;
      expect(b).toMatchObject({ exitIdx, endIdx, breakout, active: exitIdx < 0 });
    },
  );

  it("finds the corridor after a move and ends it at a real breakout", () => {
    const fall = Array.from({ length: 20 }, (_, i): Ohlc => around(140 - 2 * i, false));
    const range = Array.from({ length: 30 }, (_, i): Ohlc =>
      i % 2 === 0 ? [101, 110, 100, 109] : [109, 110, 100, 101],
    );
    const rally = Array.from({ length: 15 }, (_, i): Ohlc => out(125 + i));
    const boxes = findAccumBoxes(candles([...fall, ...range, ...rally]));
    expect(boxes).toHaveLength(1);
    const b = boxes[0]!;
    expect(b).toMatchObject({ top: 109, bottom: 101, exitIdx: 50, endIdx: 49, breakout: "up" });
    expect(b.active).toBe(false);
    // The last bars of the fall already trade inside the corridor.
    expect(b.startIdx).toBeGreaterThanOrEqual(15);
    expect(b.startIdx).toBeLessThanOrEqual(20);
  });
});
