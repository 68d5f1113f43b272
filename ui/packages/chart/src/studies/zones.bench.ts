// The gravity map and the zone detectors on the chart's largest history (5,000 bars) and the
// accumulation scan on its fixed 500 four-hour bars, each beside a reference measured in the same
// run: one conversion of the candles to columns. All of them run on the chart's 1.5 s cadence
// while their switch is on, so each should cost a small share of a frame (goal: under 16 ms).

import { bench, describe } from "vitest";
import { findAccumBoxes } from "./accumulation";
import { computeGravityMap, type DailyBar } from "./gravity";
import { detectOrderBlocks } from "./orderBlocks";
import { pivotZonesToShow } from "./pivotZones";
import { detectSpringUtad } from "./springUtad";
import { plainColumns, waveCandles } from "./testCandles";

const candles = waveCandles(5000, 300);
const fourHour = waveCandles(500, 14_400);
const daily: DailyBar[] = Array.from({ length: 9 }, (_, d) => ({
  time: candles[0]!.time - 86_400 * (9 - d),
  high: 110,
  low: 90,
}));

describe("gravity map and zone studies", () => {
  bench("gravity map, 5,000 bars (with the conversion to columns)", () => {
    const c = plainColumns(candles);
    computeGravityMap(c.time, c.open, c.high, c.low, c.close, c.volume, daily);
  });
  bench("pivot zones and setups, 5,000 bars", () => {
    pivotZonesToShow(candles);
  });
  bench("order blocks, 5,000 bars", () => {
    detectOrderBlocks(candles);
  });
  bench("Spring/UTAD, 5,000 bars", () => {
    detectSpringUtad(candles);
  });
  bench("accumulation boxes, 500 four-hour bars", () => {
    findAccumBoxes(fourHour);
  });
  bench("reference: one conversion of 5,000 candles to columns", () => {
    plainColumns(candles);
  });
});
