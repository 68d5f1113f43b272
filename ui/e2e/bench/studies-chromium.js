// The chart frame with studies in Debian's Chromium with the chart library and real rasterising:
// the chart panel's instance (createChartPlot, its study plugins included) and repaint on a
// 1600 × 800 plot of 5,000 one-minute bars, all visible, with five studies on: a moving average,
// Bollinger bands and SuperTrend on the price pane, RSI and MACD in two 88 px sub-panes painted
// in the same frame. The forming bar moves every frame, so every study recomputes, as on a live
// chart. Each canvas ends the frame with a one-pixel read so its deferred drawing is flushed
// inside the timing. Prints the median and 95th percentile beside the goal of 8 ms and beside the
// same frame without studies from the same run (its reference).
//
// Kept drawing must never show: after the timed frames the chart is drawn once more as it is, then
// once with new instances of the same studies (so nothing computed or drawn for the old ones is
// reused), and every pixel of the price canvas and the panes must be the same in both; the run
// fails otherwise.
//
//   cd ui && node e2e/bench/studies-chromium.js

import { openBenchPage, uiPath } from "./pageBench.js";

const src = (path) => uiPath(`src/${path}`);
const pkg = (path) => uiPath(`packages/${path}`);
const modules = (path) => uiPath(`node_modules/${path}`);

const MAIN = `
import ${modules("uplot/dist/uPlot.min.css")};
import { STUDY_DEFS, makeStudyInstance, paintPane, setChartAdapter } from ${pkg("chart/src/index.ts")};
import { theme } from ${pkg("tokens/src/index.ts")};
import { DEFAULT_GESTURES } from ${src("prefs/mouseGestures.ts")};
import { DEFAULT_CHART_SETTINGS } from ${src("prefs/chartSettings.ts")};
import { createChartPlot, ChartRepainter } from ${src("terminal/chart/chartPlot.ts")};
import { sceneBars } from ${src("terminal/chart/testing/frameScene.tsx")};

setChartAdapter({ colors: () => theme, klines: async () => [], dailyBars: async () => [] });

const PANE_H = 88;

function setup(withStudies) {
  const host = document.createElement("div");
  host.style.cssText = "width:1600px;height:800px;position:relative";
  document.body.append(host);
  const make = (type, pane) => ({ ...makeStudyInstance(STUDY_DEFS[type]), pane });
  const studies = withStudies
    ? [make("ma", "price"), make("bb", "price"), make("supertrend", "price"),
       make("rsi", "p-rsi"), make("macd", "p-macd")]
    : [];
  let series = sceneBars(5000);
  const state = { manualY: null, userMoved: false };
  const u = createChartPlot(host, {
    state, settings: () => DEFAULT_CHART_SETTINGS, gestures: () => DEFAULT_GESTURES,
    studies: {
      studies: () => studies, candles: () => series, symbol: () => "X",
      anchor: () => null, active: () => true,
    },
  });
  const painter = new ChartRepainter(u, state);
  painter.draw(series, true);
  u.setScale("x", { min: series[0].time, max: series[series.length - 1].time + 20 * 60 });
  const panes = (withStudies ? ["p-rsi", "p-macd"] : []).map((id) => {
    const c = document.createElement("canvas");
    c.style.cssText = "width:1600px;height:" + PANE_H + "px;display:block";
    c.width = 1600 * devicePixelRatio;
    c.height = PANE_H * devicePixelRatio;
    document.body.append(c);
    return { id, c, ctx: c.getContext("2d") };
  });
  const paintPanes = () => {
    for (const p of panes) {
      p.ctx.setTransform(devicePixelRatio, 0, 0, devicePixelRatio, 0, 0);
      p.ctx.clearRect(0, 0, 1600, PANE_H);
      const list = studies.filter((s) => s.pane === p.id);
      paintPane(p.ctx, u, series, list, { symbol: "X", tfSec: 60 }, PANE_H);
      p.ctx.getImageData(0, 0, 1, 1);
    }
  };
  let k = 0;
  const step = () => {
    const last = series[series.length - 1];
    const close = last.close + ((k++ % 11) - 5);
    series = series.slice(0, -1);
    series.push({ ...last, close, high: Math.max(last.high, close), low: Math.min(last.low, close) });
    painter.draw(series, false);
    u.ctx.getImageData(0, 0, 1, 1);
    paintPanes();
  };
  /** One drawing of what is there, without a change. */
  const redraw = () => {
    u.batch(() => u.redraw(false));
    paintPanes();
  };
  const pixels = () =>
    [u.ctx, ...panes.map((p) => p.ctx)].map((c) => c.getImageData(0, 0, c.canvas.width, c.canvas.height).data);
  const renew = () => {
    studies.splice(0, studies.length, ...studies.map((s) => ({ ...s, id: s.id + "-fresh" })));
  };
  const done = () => { u.destroy(); host.remove(); for (const p of panes) p.c.remove(); };
  return { step, redraw, pixels, renew, done };
}

/** Channel values of the live chart that differ from a fresh drawing of the same bars. */
function compareWithFresh(chart) {
  chart.redraw();
  const a = chart.pixels();
  chart.renew();
  chart.redraw();
  const b = chart.pixels();
  let count = 0;
  let max = 0;
  a.forEach((da, k) => {
    const db = b[k];
    for (let i = 0; i < da.length; i++) {
      const d = Math.abs(da[i] - db[i]);
      if (d > 0) { count++; if (d > max) max = d; }
    }
  });
  return { count, max };
}

function run(withStudies, frames) {
  const chart = setup(withStudies);
  const times = [];
  for (let i = 0; i < frames; i++) {
    const t0 = performance.now();
    chart.step();
    times.push(performance.now() - t0);
  }
  const differ = withStudies ? compareWithFresh(chart) : null;
  chart.done();
  const warm = times.slice(60).sort((a, b) => a - b);
  return { median: warm[Math.floor(warm.length / 2)], p95: warm[Math.floor(warm.length * 0.95)], differ };
}

window.runBench = () => ({ plain: run(false, 300), studies: run(true, 300) });
document.title = "ready";
`;

const { page, close } = await openBenchPage(MAIN);
try {
  const { plain, studies } = await page.evaluate(() => window.runBench());
  console.log(
    `chart frame in Chromium, 5,000 visible bars with 5 studies (two in panes): median ` +
      `${studies.median.toFixed(2)} ms, p95 ${studies.p95.toFixed(2)} ms (goal ≤ 8 ms); ` +
      `reference, the same frame without studies: median ${plain.median.toFixed(2)} ms, ` +
      `p95 ${plain.p95.toFixed(2)} ms`,
  );
  const { count, max } = studies.differ;
  if (count > 0) {
    console.error(
      `the live chart differs from a fresh drawing in ${count} channel values (up to ${max})`,
    );
    process.exitCode = 1;
  } else console.log("the live chart's pixels equal a fresh drawing of the same bars");
} finally {
  await close();
}
