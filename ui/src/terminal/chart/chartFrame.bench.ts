// The chart's own work per frame, on a context that does no rasterising: the candle painter at
// 500 and 5,000 visible bars (the latter merged to at most 500), and a live frame at 200 and
// 1,000 prints a second (one 60 Hz frame's share of prints folded into the forming bar, then the
// 500-bar view painted). Then the frame with the position and 20 drawings over 5,000 bars (the
// goal: at most 8 ms), beside the same frame without them as its reference: a pan (every overlay
// follows the new scale: drawings, position block and HUD re-render through React into the test
// document) and a live frame (the forming bar moves; only the HUD follows the paint). The test
// document's elements are slower to update than the engine's, so these two figures track the
// overlays' growth; whether the frame meets its goal is decided by the Chromium figures
// with the chart library and real rasterising, from e2e/bench/chart-chromium.js.

import { createElement } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import type uPlot from "uplot";
import { bench, describe } from "vitest";
import {
  CandleCache,
  paintCandles,
  setChartAdapter,
  type PaintContext,
  type PlotView,
} from "@halvern/chart";
import type { Candle } from "../../market/candles/klines";
import { foldPrints } from "./liveFold";
import { SceneOverlays, sceneBars, sceneDrawings } from "./testing/frameScene";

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
    const cols = columns(sceneBars(5000));
    const cache = new CandleCache();
    bench(`${visible} visible bars`, () => {
      paintCandles(view(cols, visible), { style: "candles", showVolume: true }, cache);
    });
  }
});

describe("live fold + repaint", () => {
  for (const perSecond of [200, 1000]) {
    const perFrame = Math.ceil(perSecond / 60);
    let series: readonly Candle[] = sceneBars(5000);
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

/** A plot of 1600 × 800 CSS px whose x window the frame moves, with the library's hooks. */
function scenePlot(xMin: number, xMax: number) {
  const container = document.createElement("div");
  const over = document.createElement("div");
  const root = document.createElement("div");
  container.append(over, root);
  document.body.append(container);
  const rect = () => ({ left: 0, top: 0, width: 1600, height: 800 }) as DOMRect;
  over.getBoundingClientRect = rect;
  container.getBoundingClientRect = rect;
  const x = { min: xMin, max: xMax };
  const hooks: Record<string, ((u: uPlot) => void)[]> = {};
  const plot = {
    over,
    root,
    hooks,
    setCursor: () => {},
    valToPos: (v: number, scale: string) =>
      scale === "y" ? 800 - ((v - 59_000) / 2000) * 800 : ((v - x.min) / (x.max - x.min)) * 1600,
    posToVal: (p: number, scale: string) =>
      scale === "y" ? 59_000 + ((800 - p) / 800) * 2000 : x.min + (p / 1600) * (x.max - x.min),
  } as unknown as uPlot;
  const fire = (name: string) => {
    for (const f of hooks[name] ?? []) f(plot);
  };
  return { plot, container, x, fire };
}

describe("frame with the position and 20 drawings, 5,000 bars", () => {
  // The overlays follow the plot on the next animation frame: here at once, so the frame's whole
  // cost lands in the measured call.
  globalThis.requestAnimationFrame = (cb: FrameRequestCallback) => {
    cb(performance.now());
    return 0;
  };
  for (const overlays of [false, true]) {
    for (const kind of ["pan", "live"] as const) {
      let series: readonly Candle[] = sceneBars(5000);
      const cols = columns(series);
      const cache = new CandleCache();
      const t = cols[0]!;
      const scene = scenePlot(t[t.length - 480]!, t[t.length - 1]! + 20 * 60);
      if (overlays) {
        const last = series[series.length - 1]!.close;
        const root = createRoot(scene.container);
        flushSync(() =>
          root.render(
            createElement(SceneOverlays, {
              plot: scene.plot,
              container: scene.container,
              candles: () => series,
              drawings: sceneDrawings(series),
              lastPrice: last,
            }),
          ),
        );
      }
      let k = 0;
      const name = overlays
        ? `${kind}: with the position and 20 drawings`
        : `reference, ${kind}: the same frame without them`;
      bench(name, () => {
        k++;
        if (kind === "pan") {
          // A bar's width back and forth: the x scale changes every frame.
          const shift = (k % 2 === 0 ? 1 : -1) * 60;
          scene.x.min += shift;
          scene.x.max += shift;
        } else {
          const n = series.length;
          const last = series[n - 1]!;
          const close = last.close + ((k % 11) - 5);
          series = [...series.slice(0, -1), { ...last, close }];
          cols[4]![n - 1] = close;
        }
        const xMin = scene.x.min;
        const xMax = scene.x.max;
        paintCandles(
          { ...view(cols, 480), xMin, xMax, xPos: (v) => ((v - xMin) / (xMax - xMin)) * 1600 },
          { style: "candles", showVolume: true },
          cache,
        );
        if (!overlays) return;
        flushSync(() => {
          if (kind === "pan") scene.fire("setScale");
          scene.fire("draw");
        });
      });
    }
  }
});
