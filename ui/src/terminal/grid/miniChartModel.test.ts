import { describe, expect, it } from "vitest";
import type { Candle } from "../../market/candles/klines";
import {
  distanceText,
  markerLines,
  miniDecimals,
  miniHeader,
  miniPriceRange,
  nextFrame,
} from "./miniChartModel";

const bar = (time: number, open: number, high: number, low: number, close: number): Candle => ({
  time,
  open,
  high,
  low,
  close,
  volume: 1,
});

const bars = [bar(60, 100, 104, 98, 102), bar(120, 102, 106, 101, 105)];

describe("mini chart price range", () => {
  it.each([
    { name: "candles alone", markers: undefined, want: [97.36, 106.64] },
    { name: "a target far above widens it", markers: { tp: 200 }, want: [89.84, 208.16] },
    { name: "a stop far below widens it", markers: { sl: 50 }, want: [45.52, 110.48] },
    {
      name: "a target list wins over the single target",
      markers: { tp: 500, tps: [110] },
      want: [97.04, 110.96],
    },
    {
      name: "a non-finite price is no line",
      markers: { tp: Number.NaN, exit: Infinity },
      want: [97.36, 106.64],
    },
  ])("$name", ({ markers, want }) => {
    const [lo, hi] = miniPriceRange(bars, markers);
    expect([lo, hi].map((v) => Math.round(v * 100) / 100)).toEqual(want);
  });

  it.each([
    { name: "nothing to show", candles: [], markers: undefined, want: [0, 1] },
    {
      name: "a flat span pads by 1",
      candles: [bar(60, 5, 5, 5, 5)],
      markers: undefined,
      want: [4, 6],
    },
    { name: "markers alone", candles: [], markers: { entry: 10 }, want: [9, 11] },
  ])("$name", ({ candles, markers, want }) => {
    expect(miniPriceRange(candles, markers)).toEqual(want);
  });
});

describe("mini chart plan lines", () => {
  it("labels the plan in order, numbering targets only when there are several", () => {
    expect(
      markerLines({ entry: 100, sl: 95, tps: [105, 110], exit: 102 }).map((l) => l.label),
    ).toEqual(["ENTRY", "SL", "TP1", "TP2", "EXIT"]);
    expect(markerLines({ tp: 105 }).map((l) => l.label)).toEqual(["TP"]);
    expect(markerLines({ entry: null, sl: undefined })).toEqual([]);
  });

  it.each([
    [100, 105, "+5.00%"],
    [100, 95, "-5.00%"],
    [0, 95, "+0.00%"],
  ])("entry %d, line %d reads %s", (entry, price, want) => {
    expect(distanceText(price, entry)).toBe(want);
  });
});

describe("mini chart header and refresh", () => {
  it.each([
    [62000, 2],
    [1000, 2],
    [999.9, 3],
    [1, 3],
    [0.5, 5],
    [0.01, 5],
    [0.0001, 7],
  ])("%d shows %d decimals", (price, want) => {
    expect(miniDecimals(price)).toBe(want);
  });

  it("reads the change from the first open to the last close, 0 for a zero open", () => {
    expect(miniHeader(bars)).toEqual({ last: 105, changePct: 5 });
    expect(miniHeader([bar(60, 0, 1, 0, 1)])).toEqual({ last: 1, changePct: 0 });
    expect(miniHeader([])).toBeNull();
  });

  it.each([
    { name: "a failed load", load: () => Promise.reject(new Error("timeout")), keeps: true },
    { name: "an empty answer", load: () => Promise.resolve([]), keeps: true },
    { name: "fresh bars", load: () => Promise.resolve([bar(180, 1, 2, 0.5, 1.5)]), keeps: false },
  ])("$name", async ({ load, keeps }) => {
    const next = await nextFrame(bars, load);
    expect(next === bars).toBe(keeps);
  });
});
