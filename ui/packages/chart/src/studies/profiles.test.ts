import { describe, expect, it } from "vitest";
import type { ChartCandle } from "../adapter";
import { computeFrvp, computeTpoProfile, computeWeisWaves, tpoPeriodStart } from "./profiles";
import { waveCandles } from "./testCandles";

const bar = (
  time: number,
  o: number,
  h: number,
  l: number,
  c: number,
  volume = 1,
): ChartCandle => ({ time, open: o, high: h, low: l, close: c, volume });

const volumeAt = (r: ReturnType<typeof computeFrvp>, price: number) =>
  r.levels.find((l) => price >= l.priceBottom && price < l.priceTop)?.volume ?? 0;

describe("fixed-range volume profile", () => {
  // Range 0..64 over 64 levels: bucket b is [b, b + 1).
  const frame = [bar(0, 0, 64, 0, 64, 0), bar(60, 64, 64, 0, 0, 0)];

  it("spreads a bar over the buckets it overlaps, a doji into its close's bucket", () => {
    const spanning = computeFrvp([...frame, bar(120, 2.5, 4.5, 2.5, 4, 20)], 0, 120);
    // [2.5, 4.5]: half a bucket in 2, all of 3, half of 4.
    expect(volumeAt(spanning, 2)).toBeCloseTo(5);
    expect(volumeAt(spanning, 3)).toBeCloseTo(10);
    expect(volumeAt(spanning, 4)).toBeCloseTo(5);
    expect(spanning.totalVolume).toBeCloseTo(20);
    const doji = computeFrvp([...frame, bar(120, 10, 10, 10, 10, 7)], 0, 120);
    expect(doji.levels).toHaveLength(1);
    expect(doji.levels[0]).toMatchObject({ price: 10.5, volume: 7, bullFrac: 1 });
  });

  it("puts the POC, VAL and VAH on the one bucket that holds all volume", () => {
    const r = computeFrvp([...frame, bar(120, 31.2, 31.8, 31.1, 31.5, 9)], 0, 120);
    expect(r).toMatchObject({ poc: 31.5, val: 31, vah: 32, lvns: [] });
  });

  it("grows the value area by the larger neighbour, the upper one on a tie", () => {
    const within = (p: number, v: number, t: number) => bar(t, p, p + 0.5, p + 0.1, p + 0.2, v);
    const bars = [
      ...frame,
      within(10, 40, 120),
      within(11, 20, 180),
      within(9, 20, 240),
      within(12, 10, 300),
      within(8, 5, 360),
    ];
    const r = computeFrvp(bars, 0, 400);
    // 40, then 20 above (tie), then 20 below: 80 of 95 ≥ 70 %.
    expect(r).toMatchObject({ poc: 10.5, val: 9, vah: 12 });
    expect(r.lvns).toEqual([8.5]);
    expect(r.levels.find((l) => l.price === 12.5)?.normVol).toBeCloseTo(0.25);
  });

  it("splits the bullish share by the bars' direction", () => {
    const r = computeFrvp(
      [...frame, bar(120, 20, 20.9, 20.1, 20.5, 3), bar(180, 20.5, 20.9, 20.1, 20.2, 1)],
      0,
      200,
    );
    expect(r.levels[0]).toMatchObject({ volume: 4, bullFrac: 0.75 });
  });

  it.each([
    ["no bar in the range", [bar(0, 1, 2, 0, 1)], 100, 200, 0, 0],
    ["a flat range", [bar(0, 5, 5, 5, 5, 3), bar(60, 5, 5, 5, 5, 2)], 0, 100, 5, 5],
  ])("is empty for %s", (_name, bars, from, to, min, max) => {
    const r = computeFrvp(bars, from, to);
    expect(r).toMatchObject({ levels: [], poc: null, vah: null, val: null, minPrice: min });
    expect(r.maxPrice).toBe(max);
  });
});

describe("TPO profile", () => {
  const day = 86_400 * 20_000;

  it("reads the brackets of 00:00 and 01:00 UTC as the first and third letters", () => {
    const p = computeTpoProfile(
      [bar(day, 10, 11, 10, 11), bar(day + 3600, 10, 11, 10, 11)],
      30,
      4,
    )!;
    expect(p.rows.every((r) => r.letters === "AC" && r.count === 2)).toBe(true);
  });

  it("counts a row once per bracket, and distinct brackets of two days apart", () => {
    // Six 5-minute bars of one 30-minute bracket over the same prices, then the same bracket a
    // day later.
    const bars = Array.from({ length: 6 }, (_, i) => bar(day + i * 300, 10, 12, 10, 11));
    const once = computeTpoProfile(bars, 30, 2)!;
    expect(once.rows.map((r) => r.count)).toEqual([1, 1]);
    const twoDays = computeTpoProfile([...bars, bar(day + 86_400, 10, 12, 10, 11)], 30, 2)!;
    expect(twoDays.rows.map((r) => [r.letters, r.count])).toEqual([
      ["AA", 2],
      ["AA", 2],
    ]);
    expect(twoDays).toMatchObject({ from: day, to: day + 86_400, step: 1 });
  });

  it("takes the POC from the top and the value area toward the larger neighbour", () => {
    // Rows (top first) get 1, 3, 4, 2, 1 brackets.
    const hits = [[0, 1, 2, 3, 4], [1, 2, 3], [2, 3, 4, 5], [1, 2], [1]];
    const bars: ChartCandle[] = [];
    hits.forEach((rowBrackets, r) => {
      const price = 104.5 - r;
      for (const b of rowBrackets) bars.push(bar(day + b * 1800, price, price, price, price));
    });
    // Extend the range to exactly 100..105 with a flat bar at each end.
    bars.push(bar(day + 7200, 100, 100, 100, 100), bar(day + 7200, 105, 105, 105, 105));
    const p = computeTpoProfile(
      bars.sort((a, b) => a.time - b.time),
      30,
      5,
    )!;
    expect(p.rows.map((r) => r.count)).toEqual([5, 3, 4, 2, 2]);
    expect(p).toMatchObject({ poc: 104.5, vah: 104.5 });
    // 5, then 3 (above missing → below), then 4: 12 of 16 ≥ 70 %.
    expect(p.val).toBe(102.5);
  });

  it.each([
    ["no candles", [] as ChartCandle[], 30, 40],
    ["a flat range", [bar(0, 1, 1, 1, 1)], 30, 40],
    ["a zero bracket", [bar(0, 1, 2, 0, 1)], 0, 40],
    ["no rows", [bar(0, 1, 2, 0, 1)], 30, 0],
  ])("is null for %s", (_name, bars, bracket, rows) => {
    expect(computeTpoProfile(bars, bracket, rows)).toBeNull();
  });

  // 2026-12-16 is a Wednesday.
  const wed = Date.UTC(2026, 11, 16, 15, 30) / 1000;
  const utc = (m: number, d: number) => Date.UTC(2026, m, d) / 1000;
  it.each([
    ["day", utc(11, 16)],
    ["2d", utc(11, 15)],
    ["3d", utc(11, 14)],
    ["week", utc(11, 14)],
    ["2w", utc(11, 7)],
    ["4w", utc(10, 23)],
    ["month", utc(11, 1)],
  ] as const)("period %s starts at its UTC boundary", (period, start) => {
    expect(tpoPeriodStart(period, wed)).toBe(start);
  });
});

describe("Weis waves", () => {
  it("needs 2 × swing + 2 candles", () => {
    expect(computeWeisWaves(waveCandles(5), 3)).toEqual([]);
  });

  it("joins alternating pivots, counting the shared pivot bar in both waves", () => {
    // Highs peak at bar 2, lows bottom at bar 5; then a rise to the newest bar.
    const highs = [10, 11, 13, 11, 10, 9, 10, 11, 12];
    const bars = highs.map((h, i) => bar(i * 60, h - 1, h, h - 2, h - 0.5, i + 1));
    const waves = computeWeisWaves(bars, 2);
    expect(waves.map((w) => [w.startIdx, w.endIdx, w.direction, w.volume, w.forming])).toEqual([
      [2, 5, "down", 3 + 4 + 5 + 6, false],
      [5, 8, "up", 6 + 7 + 8 + 9, true],
    ]);
    expect(waves[1]).toMatchObject({ startPrice: 7, endPrice: 11.5, endTime: 480 });
  });

  it("keeps the more extreme of two highs in a row", () => {
    // Highs pivot at bars 1 (12) and 3 (13) with no low between; the low pivots at bar 6.
    const highs = [10, 12, 11, 13, 10, 9, 8, 9];
    const lows = [5, 6, 7, 8, 7, 6, 5, 6];
    const bars = highs.map((h, i) => bar(i * 60, lows[i]!, h, lows[i]!, h, 1));
    const waves = computeWeisWaves(bars, 1);
    expect(waves.map((w) => [w.startIdx, w.endIdx, w.direction, w.forming])).toEqual([
      [3, 6, "down", false],
      [6, 7, "up", true],
    ]);
  });
});
