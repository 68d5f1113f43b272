// The fixed-range volume profile over 5,000 bars (goal: at most 20 ms, since it is recomputed on
// a short debounce while a zone edge is dragged), beside a reference measured in the same run:
// one conversion of the candles to columns.

import { bench, describe } from "vitest";
import type { ChartCandle } from "../adapter";
import { computeFrvp } from "./profiles";
import { waveCandles } from "./testCandles";

const candles = waveCandles(5000, 60);
const from = candles[0]!.time;
const to = candles[candles.length - 1]!.time;

function toColumns(bars: readonly ChartCandle[]) {
  return [
    bars.map((c) => c.time),
    bars.map((c) => c.open),
    bars.map((c) => c.high),
    bars.map((c) => c.low),
    bars.map((c) => c.close),
    bars.map((c) => c.volume),
  ];
}

describe("fixed-range volume profile on 5,000 bars", () => {
  bench("computeFrvp, 64 levels", () => {
    computeFrvp(candles, from, to);
  });
  bench("reference: one conversion of the candles to columns", () => {
    toColumns(candles);
  });
});
