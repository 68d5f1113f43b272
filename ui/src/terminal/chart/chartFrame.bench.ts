// The chart's own work per frame, on a context that does no rasterising: the candle painter at
// 500 and 5,000 visible bars (the latter merged to at most 500), and a live frame at 200 and
// 1,000 prints a second (one 60 Hz frame's share of prints folded into the forming bar, then the
// 500-bar view painted). The goal is at most 8 ms a frame at 5,000 bars; the Chromium figures
// with the chart library and real rasterising come from e2e/bench/chart-chromium.js.

import { bench, describe } from "vitest";
import {
  CandleCache,
  paintCandles,
  setChartAdapter,
  type PaintContext,
  type PlotView,
} from "@halvern/chart";
import type { Candle } from "./klines";
import { foldPrints } from "./liveFold";

setChartAdapter({
  colors: () => ({ bull: "#2CF5A7", bear: "#FF5C87", acc: "#2CF5A7" }),
  klines: async () => [],
  dailyBars: async () => [],
});

const nullContext = {
  fillStyle: "",
  strokeStyle: "",
  lineWidth: 1,
  lineCap: "butt",
  lineJoin: "miter",
  save() {},
  restore() {},
  beginPath() {},
  closePath() {},
  rect() {},
  moveTo() {},
  lineTo() {},
  fill() {},
  stroke() {},
  clip() {},
  fillRect() {},
  createLinearGradient: () => ({ addColorStop() {} }),
} as unknown as PaintContext;

function candles(n: number): Candle[] {
  return Array.from({ length: n }, (_, i) => {
    const open = 60_000 + Math.sin(i / 40) * 300;
    const close = open + ((i * 7919) % 41) - 20;
    return {
      time: 1_700_000_000 + i * 60,
      open,
      high: Math.max(open, close) + 5,
      low: Math.min(open, close) - 5,
      close,
      volume: 1 + (i % 17),
    };
  });
}

function columns(bars: readonly Candle[]): number[][] {
  return [
    bars.map((c) => c.time),
    bars.map((c) => c.open),
    bars.map((c) => c.high),
    bars.map((c) => c.low),
    bars.map((c) => c.close),
    bars.map((c) => c.volume),
  ];
}

function view(cols: number[][], visible: number): PlotView {
  const t = cols[0]!;
  const xMin = t[t.length - visible]!;
  const xMax = t[t.length - 1]! + 20 * 60;
  return {
    ctx: nullContext,
    pxRatio: 1,
    left: 0,
    top: 0,
    width: 1600,
    height: 800,
    columns: cols,
    xMin,
    xMax,
    yMin: 59_000,
    yMax: 61_000,
    xPos: (v) => ((v - xMin) / (xMax - xMin)) * 1600,
    yPos: (v) => 800 - ((v - 59_000) / 2000) * 800,
  };
}

describe("candle paint", () => {
  for (const visible of [500, 5000]) {
    const cols = columns(candles(5000));
    const cache = new CandleCache();
    bench(`${visible} visible bars`, () => {
      paintCandles(view(cols, visible), { style: "candles", showVolume: true }, cache);
    });
  }
});

describe("live fold + repaint", () => {
  for (const perSecond of [200, 1000]) {
    const perFrame = Math.ceil(perSecond / 60);
    let series: readonly Candle[] = candles(5000);
    const cols = columns(series);
    const cache = new CandleCache();
    let ts = (series[series.length - 1]!.time + 1) * 1000;
    bench(`${perSecond} prints a second`, () => {
      const batch = [];
      for (let i = 0; i < perFrame; i++) {
        ts += 1000 / perSecond;
        batch.push({ symbol: "BTCUSDT", price: 60_000 + (i % 7), qty: 0.01, ts });
      }
      series = foldPrints(series, batch, "BTCUSDT", "binance", 60).candles;
      const last = series[series.length - 1]!;
      const n = series.length;
      if (cols[0]!.length !== n)
        for (const [k, c] of columns([last]).entries()) cols[k]!.push(c[0]!);
      else {
        cols[2]![n - 1] = last.high;
        cols[3]![n - 1] = last.low;
        cols[4]![n - 1] = last.close;
        cols[5]![n - 1] = last.volume;
      }
      paintCandles(view(cols, 500), { style: "candles", showVolume: true }, cache);
    });
  }
});
