// The liquidation heat map at its largest: 1,500 bars over 1,200 price rows, computed and
// rasterised as the chart does every 3 s while it is on (goal: at most 100 ms, so one rebuild
// never costs more than a few frames), beside a reference measured in the same run: one pass
// that writes every cell of a grid of the same size.

import { bench, describe } from "vitest";
import type { Candle } from "../../../market/candles/klines";
import { LIQ_BARS, LIQ_MAX_BINS } from "./liqHeatmap";
import { liqHeatOf } from "./useLiqHeat";

// A wandering price with taker data, one bar a minute; rows forced to the maximum.
const candles: Candle[] = Array.from({ length: LIQ_BARS }, (_, i) => {
  const close = 60_000 + 900 * Math.sin(i / 40) + 300 * Math.sin(i / 7);
  const volume = 50 + 40 * Math.abs(Math.sin(i / 11));
  return {
    time: i * 60,
    open: close - 20,
    high: close + 60,
    low: close - 60,
    close,
    volume,
    buyVol: volume * (0.5 + 0.3 * Math.sin(i / 13)),
  };
});

describe(`liquidation heat map, ${LIQ_BARS} bars × ${LIQ_MAX_BINS} rows`, () => {
  bench("computed and rasterised", () => {
    liqHeatOf(candles, LIQ_MAX_BINS, 45);
  });
  bench("reference: one write of every cell of the same grid", () => {
    const grid = new Float32Array(LIQ_BARS * LIQ_MAX_BINS);
    for (let i = 0; i < grid.length; i++) grid[i] = i * 0.5;
  });
});
