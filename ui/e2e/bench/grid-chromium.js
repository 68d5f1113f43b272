// The chart grid's frame in Debian's Chromium with the chart library and real rasterising: four
// chart cells of a 2 × 2 grid (800 × 400 each, the grid's own cell classes), 5,000 one-minute bars
// each, every cell folding its own live prints (200 a second, a 60 Hz frame's share each frame)
// and repainting: the work of one frame in which the frame hub finds all four due. Each frame ends
// with a one-pixel read per canvas so the deferred drawing is flushed inside the timing. Printed
// beside one chart of the same bars and prints on 1,600 × 800 (the reference, from the same run)
// and the 16 ms goal.
//
//   cd ui && node e2e/bench/grid-chromium.js

import { openBenchPage, uiPath } from "./pageBench.js";

const src = (path) => uiPath(`src/${path}`);
const pkg = (path) => uiPath(`packages/${path}`);
const modules = (path) => uiPath(`node_modules/${path}`);

const MAIN = `
import ${modules("uplot/dist/uPlot.min.css")};
import ${src("terminal/grid/grid.css")};
import { setChartAdapter } from ${pkg("chart/src/index.ts")};
import { theme } from ${pkg("tokens/src/index.ts")};
import { DEFAULT_GESTURES } from ${src("prefs/mouseGestures.ts")};
import { DEFAULT_CHART_SETTINGS } from ${src("prefs/chartSettings.ts")};
import { createChartPlot, ChartRepainter } from ${src("terminal/chart/chartPlot.ts")};
import { foldPrints } from ${src("terminal/chart/liveFold.ts")};
import { sceneBars } from ${src("terminal/chart/testing/frameScene.tsx")};

setChartAdapter({ colors: () => theme, klines: async () => [], dailyBars: async () => [] });

const PRINTS_PER_SECOND = 200;

function chartIn(host, seed) {
  const state = { manualY: null, userMoved: false };
  const u = createChartPlot(host, {
    state, settings: () => DEFAULT_CHART_SETTINGS, gestures: () => DEFAULT_GESTURES,
  });
  const painter = new ChartRepainter(u, state);
  let series = sceneBars(5000);
  painter.draw(series, true);
  const t = series.map((c) => c.time);
  u.setScale("x", { min: t[t.length - 500], max: t[t.length - 1] + 20 * 60 });
  let ts = (series[series.length - 1].time + 1) * 1000;
  let k = seed;
  const step = () => {
    const batch = [];
    for (let i = 0; i < Math.ceil(PRINTS_PER_SECOND / 60); i++) {
      ts += 1000 / PRINTS_PER_SECOND;
      batch.push({ symbol: "X", price: 60000 + ((k++ * 13) % 40) - 20, qty: 0.01, ts });
    }
    series = foldPrints(series, batch, "X", "binance", 60).candles;
    painter.draw(series, false);
  };
  return { step, ctx: u.ctx, done: () => u.destroy() };
}

function setup(cells) {
  const box = document.createElement("div");
  box.style.cssText = "width:1600px;height:800px;display:flex";
  const rows = document.createElement("div");
  rows.className = "ht-grid__rows";
  box.append(rows);
  document.body.append(box);
  const side = Math.sqrt(cells);
  const charts = [];
  for (let r = 0; r < side; r++) {
    const row = document.createElement("div");
    row.className = "ht-grid__row";
    row.style.flexGrow = String(1 / side);
    rows.append(row);
    for (let c = 0; c < side; c++) {
      const cell = document.createElement("div");
      cell.className = "ht-grid__cell";
      cell.style.flexGrow = String(1 / side);
      const host = document.createElement("div");
      host.style.cssText = "width:" + 1600 / side + "px;height:" + 800 / side + "px";
      cell.append(host);
      row.append(cell);
      charts.push(chartIn(host, charts.length * 7));
    }
  }
  return {
    step: () => { for (const ch of charts) ch.step(); },
    flush: () => { for (const ch of charts) ch.ctx.getImageData(0, 0, 1, 1); },
    done: () => { for (const ch of charts) ch.done(); box.remove(); },
  };
}

function run(cells, frames) {
  const { step, flush, done } = setup(cells);
  const times = [];
  for (let i = 0; i < frames; i++) {
    const t0 = performance.now();
    step();
    flush();
    times.push(performance.now() - t0);
  }
  done();
  const warm = times.slice(60).sort((a, b) => a - b);
  return { median: warm[Math.floor(warm.length / 2)], p95: warm[Math.floor(warm.length * 0.95)] };
}

window.runBench = () => ({ grid: run(4, 400), single: run(1, 400) });
document.title = "ready";
`;

const { page, close } = await openBenchPage(MAIN);
try {
  const { grid, single } = await page.evaluate(() => window.runBench());
  console.log(
    `chart grid frame in Chromium, four cells of 5,000 bars with 200 prints/s each: median ` +
      `${grid.median.toFixed(2)} ms, p95 ${grid.p95.toFixed(2)} ms (goal ≤ 16 ms); reference, one ` +
      `chart of the same bars and prints on the whole area: median ${single.median.toFixed(2)} ms, ` +
      `p95 ${single.p95.toFixed(2)} ms`,
  );
} finally {
  await close();
}
