// The chart frame in Debian's Chromium with the chart library and real rasterising: the chart
// panel's instance (createChartPlot) and repaint (ChartRepainter) on a 1600 × 800 plot of 5,000
// one-minute bars. Each frame ends with a one-pixel read so that the canvas's deferred drawing is
// flushed inside the timing. Prints the median and 95th percentile per frame for the candle paint
// at 500 and 5,000 visible bars (the forming bar moved each frame) and for the live fold +
// repaint at 200 and 1,000 prints a second (a 60 Hz frame's share of prints each frame), beside
// the 8 ms goal; then the same frames run one per animation frame under the engine's tracing.
//
// Then the frame with an open position (stop, three take-profit legs, trailing) and 20 drawings
// over the 5,000 bars, the overlays mounted as the chart panel mounts them, beside the same frame
// without them (its reference, from the same run): a pan (the x scale moves, so the drawings, the
// position block and the HUD follow it) and a live frame (the forming bar moves; the HUD follows
// the paint). The overlays follow the plot on the next animation frame; in the timed run that
// frame is run at once inside the measured frame, which then also forces style and layout. Under
// the tracing the page schedules them itself, and the main thread's whole busy time per frame
// (React's render task included) is printed beside the reference's.
//
//   cd ui && node e2e/bench/chart-chromium.js

import { openBenchPage, traceFrames, uiPath } from "./pageBench.js";

const src = (path) => uiPath(`src/${path}`);
const pkg = (path) => uiPath(`packages/${path}`);
const modules = (path) => uiPath(`node_modules/${path}`);

const MAIN = `
import ${modules("uplot/dist/uPlot.min.css")};
import { setChartAdapter } from ${pkg("chart/src/index.ts")};
import { theme } from ${pkg("tokens/src/index.ts")};
import { DEFAULT_GESTURES } from ${src("prefs/mouseGestures.ts")};
import { DEFAULT_CHART_SETTINGS } from ${src("prefs/chartSettings.ts")};
import { createChartPlot, ChartRepainter } from ${src("terminal/chart/chartPlot.ts")};
import { foldPrints } from ${src("terminal/chart/liveFold.ts")};
import { SceneOverlays, sceneBars, sceneDrawings } from ${src("terminal/chart/testing/frameScene.tsx")};
import { createElement } from ${modules("react/index.js")};
import { flushSync } from ${modules("react-dom/index.js")};
import { createRoot } from ${modules("react-dom/client.js")};

setChartAdapter({ colors: () => theme, klines: async () => [], dailyBars: async () => [] });

function setup(visible, perSecond) {
  const host = document.createElement("div");
  host.style.cssText = "width:1600px;height:800px;position:relative";
  document.body.append(host);
  const state = { manualY: null, userMoved: false };
  const u = createChartPlot(host, {
    state, settings: () => DEFAULT_CHART_SETTINGS, gestures: () => DEFAULT_GESTURES,
  });
  const painter = new ChartRepainter(u, state);
  let series = sceneBars(5000);
  painter.draw(series, true);
  const t = series.map((c) => c.time);
  u.setScale("x", { min: t[t.length - visible], max: t[t.length - 1] + 20 * 60 });
  let ts = (series[series.length - 1].time + 1) * 1000;
  let k = 0;
  const step = () => {
    if (perSecond === 0) {
      // The forming bar moves, nothing else: the common live frame.
      const last = series[series.length - 1];
      const close = last.close + ((k++ % 11) - 5);
      series = series.slice(0, -1);
      series.push({ ...last, close, high: Math.max(last.high, close), low: Math.min(last.low, close) });
    } else {
      const batch = [];
      for (let i = 0; i < Math.ceil(perSecond / 60); i++) {
        ts += 1000 / perSecond;
        batch.push({ symbol: "X", price: 60000 + ((k++ * 13) % 40) - 20, qty: 0.01, ts });
      }
      series = foldPrints(series, batch, "X", "binance", 60).candles;
    }
    painter.draw(series, false);
  };
  return { step, ctx: u.ctx, done: () => { u.destroy(); host.remove(); } };
}

function run(visible, perSecond, frames) {
  const { step, ctx, done } = setup(visible, perSecond);
  const times = [];
  for (let i = 0; i < frames; i++) {
    const t0 = performance.now();
    step();
    ctx.getImageData(0, 0, 1, 1);
    times.push(performance.now() - t0);
  }
  done();
  const warm = times.slice(60).sort((a, b) => a - b);
  return { median: warm[Math.floor(warm.length / 2)], p95: warm[Math.floor(warm.length * 0.95)] };
}

window.runAnimated = (visible, perSecond, frames) =>
  new Promise((resolve) => {
    const { step, done } = setup(visible, perSecond);
    let n = 0;
    const tick = () => {
      step();
      if (++n < frames) requestAnimationFrame(tick);
      else { done(); resolve(n); }
    };
    requestAnimationFrame(tick);
  });
window.runBench = () => ({
  paint500: run(500, 0, 400),
  paint5000: run(5000, 0, 400),
  live200: run(500, 200, 400),
  live1000: run(500, 1000, 400),
});

// ---- The frame with the position and 20 drawings ----

/** The overlays' next-frame callbacks, held while the timed run runs them inside its frame. */
let held = null;
const pageFrame = window.requestAnimationFrame.bind(window);
window.requestAnimationFrame = (cb) => {
  if (held === null) return pageFrame(cb);
  held.push(cb);
  return -held.length;
};
const pageCancel = window.cancelAnimationFrame.bind(window);
window.cancelAnimationFrame = (h) => {
  if (h < 0 && held !== null) held[-h - 1] = () => {};
  else pageCancel(h);
};

function setupScene(kind, overlays) {
  const container = document.createElement("div");
  container.className = "ht-chart";
  container.style.cssText = "width:1600px;height:800px;position:relative";
  const host = document.createElement("div");
  host.className = "ht-chart__plot ht-chartbox";
  host.style.cssText = "position:absolute;inset:0";
  const layer = document.createElement("div");
  container.append(host, layer);
  document.body.append(container);
  const state = { manualY: null, userMoved: false };
  const u = createChartPlot(host, {
    state, settings: () => DEFAULT_CHART_SETTINGS, gestures: () => DEFAULT_GESTURES,
  });
  const painter = new ChartRepainter(u, state, () => {});
  let series = sceneBars(5000);
  painter.draw(series, true);
  const t = series.map((c) => c.time);
  u.batch(() => u.setScale("x", { min: t[t.length - 480], max: t[t.length - 1] + 20 * 60 }));
  const root = createRoot(layer);
  if (overlays) {
    flushSync(() => root.render(createElement(SceneOverlays, {
      plot: u, container, candles: () => series, drawings: sceneDrawings(series),
      lastPrice: series[series.length - 1].close,
    })));
  }
  let k = 0;
  const step = () => {
    k++;
    if (kind === "pan") {
      // A bar's width back and forth: the x scale changes every frame.
      const shift = (k % 2 === 0 ? 1 : -1) * 60;
      const x = u.scales.x;
      u.batch(() => u.setScale("x", { min: x.min + shift, max: x.max + shift }));
    } else {
      const last = series[series.length - 1];
      const close = last.close + ((k % 11) - 5);
      series = series.slice(0, -1);
      series.push({ ...last, close, high: Math.max(last.high, close), low: Math.min(last.low, close) });
      painter.draw(series, false);
    }
  };
  const done = () => { root.unmount(); u.destroy(); container.remove(); };
  return { step, ctx: u.ctx, container, done };
}

function runScene(kind, overlays, frames) {
  const { step, ctx, container, done } = setupScene(kind, overlays);
  const times = [];
  held = [];
  for (let i = 0; i < frames; i++) {
    const t0 = performance.now();
    step();
    const due = held.splice(0);
    flushSync(() => { for (const cb of due) cb(t0); });
    void container.offsetHeight;
    ctx.getImageData(0, 0, 1, 1);
    times.push(performance.now() - t0);
  }
  held = null;
  done();
  const warm = times.slice(60).sort((a, b) => a - b);
  return { median: warm[Math.floor(warm.length / 2)], p95: warm[Math.floor(warm.length * 0.95)] };
}

window.runSceneAnimated = (kind, overlays, frames) =>
  new Promise((resolve) => {
    const { step, done } = setupScene(kind, overlays);
    let n = 0;
    const tick = () => {
      step();
      if (++n < frames) requestAnimationFrame(tick);
      // The overlays' last frame runs before the scene goes.
      else requestAnimationFrame(() => requestAnimationFrame(() => { done(); resolve(n); }));
    };
    requestAnimationFrame(tick);
  });
window.runSceneBench = () => ({
  pan: runScene("pan", true, 300),
  panRef: runScene("pan", false, 300),
  live: runScene("live", true, 300),
  liveRef: runScene("live", false, 300),
});
document.title = "ready";
`;

const CASES = [
  ["paint500", "candle paint, 500 visible bars", 500, 0],
  ["paint5000", "candle paint, 5,000 visible bars", 5000, 0],
  ["live200", "live fold + repaint, 200 prints/s", 500, 200],
  ["live1000", "live fold + repaint, 1,000 prints/s", 500, 1000],
];

const SCENES = [
  ["pan", "a pan (every overlay follows the new scale)"],
  ["live", "a live frame (the forming bar moves)"],
];

const { page, close } = await openBenchPage(MAIN);
try {
  const figures = await page.evaluate(() => window.runBench());
  for (const [key, label] of CASES) {
    const f = figures[key];
    console.log(
      `chart frame in Chromium, ${label}: median ${f.median.toFixed(2)} ms, ` +
        `p95 ${f.p95.toFixed(2)} ms (goal ≤ 8 ms at 5,000 bars)`,
    );
  }
  const scenes = await page.evaluate(() => window.runSceneBench());
  for (const [kind, label] of SCENES) {
    const f = scenes[kind];
    const r = scenes[`${kind}Ref`];
    console.log(
      `chart frame in Chromium with the position and 20 drawings, 5,000 bars, ${label}: ` +
        `median ${f.median.toFixed(2)} ms, p95 ${f.p95.toFixed(2)} ms (goal ≤ 8 ms); ` +
        `reference, the same frame without them: median ${r.median.toFixed(2)} ms, ` +
        `p95 ${r.p95.toFixed(2)} ms`,
    );
  }
  for (const [, label, visible, perSecond] of CASES) {
    const t = await traceFrames(page, () =>
      page.evaluate(([v, p, n]) => window.runAnimated(v, p, n), [visible, perSecond, 300]),
    );
    console.log(
      `chart frame in a Chromium trace, ${label}: animation frame median ` +
        `${t.median.toFixed(2)} ms, p95 ${t.p95.toFixed(2)} ms; whole main-thread frame median ` +
        `${t.mainFrame.toFixed(2)} ms`,
    );
  }
  for (const [kind, label] of SCENES) {
    const traced = async (overlays) =>
      traceFrames(page, () =>
        page.evaluate(([k, o, n]) => window.runSceneAnimated(k, o, n), [kind, overlays, 300]),
      );
    const t = await traced(true);
    const r = await traced(false);
    console.log(
      `chart frame in a Chromium trace with the position and 20 drawings, ${label}: ` +
        `main thread busy per frame ${t.busyPerFrame.toFixed(2)} ms, whole main-thread frame ` +
        `median ${t.mainFrame.toFixed(2)} ms (goal ≤ 8 ms); reference, the same frame without ` +
        `them: busy per frame ${r.busyPerFrame.toFixed(2)} ms, whole main-thread frame median ` +
        `${r.mainFrame.toFixed(2)} ms`,
    );
  }
} finally {
  await close();
}
