// The ladder frame in Debian's Chromium with real rasterising: the same frame as
// src/terminal/ladder/ladderFrame.bench.ts (a 20-level delta on a 1000-level-a-side book, a
// print, the view's frame) painted by drawGrid on a page canvas, timed in the page. Each frame
// ends with a one-pixel read so that the canvas's deferred drawing is flushed inside the timing.
// Prints the median and 95th percentile per frame at 40 and 80 rows beside the 4 ms goal, then
// the same frames run one per animation frame under the engine's tracing: the animation-frame
// tasks of the trace and the whole main-thread frames (with the canvas flush).
//
//   cd ui && node e2e/bench/ladder-chromium.js

import { openBenchPage, traceFrames, uiPath } from "./pageBench.js";

const src = (path) => uiPath(`src/${path}`);

const MAIN = `
import { DEFAULT_GESTURES } from ${src("prefs/mouseGestures.ts")};
import { getPanelDefaults } from ${src("prefs/panelSettings.ts")};
import { LadderModel } from ${src("market/book/model.ts")};
import { LadderView } from ${src("terminal/ladder/ladderView.ts")};
import { TradeList } from ${src("market/book/tradeList.ts")};
import { ladderViewProps } from ${src("terminal/ladder/viewProps.ts")};
import { theme } from ${uiPath("packages/tokens/src/index.ts")};

function setup(rows) {
  const canvas = document.createElement("canvas");
  canvas.width = 420;
  canvas.height = rows * 20;
  document.body.append(canvas);
  const ctx = canvas.getContext("2d", { alpha: false });
  let clock = 0;
  const model = new LadderModel(() => clock);
  const bids = [], asks = [];
  for (let i = 1; i <= 1000; i++) {
    const size = 5 + ((i * 7919) % 97) + (i % 113 === 0 ? 2000 : 0);
    bids.push([Math.round((100 - i * 0.01) * 100) / 100, size]);
    asks.push([Math.round((100 + i * 0.01) * 100) / 100, size * 1.1]);
  }
  model.applySnapshot({ symbol: "X", bids, asks, seq: 1 });
  const trades = new TradeList();
  const view = new LadderView({
    symbol: "X", model, trades, tick: 0.01, multiplier: 1, autoFit: false,
    view: ladderViewProps(getPanelDefaults("ladder"), getPanelDefaults("trade")),
    walls: [], volumeRules: [], gestures: { ...DEFAULT_GESTURES },
  }, () => clock);
  const env = {
    w: 420, h: rows * 20, dpr: 1, grid: { kind: "main", ctx }, theme,
    fontMono: theme.fontMono, fontSize: 12, reducedMotion: false,
  };
  let seq = 1;
  const step = () => {
    seq++;
    clock += 16;
    const delta = [];
    for (let k = 0; k < 10; k++) {
      delta.push([Math.round((100 - ((seq * 7 + k * 13) % 60) * 0.01) * 100) / 100, (seq + k) % 50]);
    }
    model.applyDelta({ symbol: "X", bids: delta,
      asks: delta.map(([p, q]) => [Math.round((200 - p) * 100) / 100, q]), seq, ts: clock });
    trades.push({ price: 100, qty: 1, isBuyerMaker: seq % 2 === 0, ts: clock });
    view.frame(env);
  };
  return { step, ctx, done: () => canvas.remove() };
}

/** Frames back to back, each timed with a one-pixel read that flushes the canvas's drawing. */
function run(rows, frames) {
  const { step, ctx, done } = setup(rows);
  const times = [];
  for (let i = 0; i < frames; i++) {
    const t0 = performance.now();
    step();
    ctx.getImageData(0, 0, 1, 1);
    times.push(performance.now() - t0);
  }
  done();
  // The first frames warm the engine up; the rest are the steady state.
  const warm = times.slice(100).sort((a, b) => a - b);
  return { median: warm[Math.floor(warm.length / 2)], p95: warm[Math.floor(warm.length * 0.95)] };
}

/** One frame per animation frame, as the window paints, for the trace. */
window.runAnimated = (rows, frames) =>
  new Promise((resolve) => {
    const { step, done } = setup(rows);
    let n = 0;
    const tick = () => {
      step();
      if (++n < frames) requestAnimationFrame(tick);
      else {
        done();
        resolve(n);
      }
    };
    requestAnimationFrame(tick);
  });
window.runBench = () => ({ 40: run(40, 600), 80: run(80, 600) });
document.title = "ready";
`;

const { page, close } = await openBenchPage(MAIN);
try {
  const figures = await page.evaluate(() => window.runBench());
  for (const rows of [40, 80]) {
    const f = figures[rows];
    console.log(
      `ladder frame in Chromium, ${rows} rows: median ${f.median.toFixed(2)} ms, ` +
        `p95 ${f.p95.toFixed(2)} ms (goal ≤ 4 ms at 80 rows)`,
    );
  }
  for (const rows of [40, 80]) {
    const t = await traceFrames(page, () =>
      page.evaluate(([r, n]) => window.runAnimated(r, n), [rows, 300]),
    );
    console.log(
      `ladder frame in a Chromium trace, ${rows} rows: animation frame median ` +
        `${t.median.toFixed(2)} ms, p95 ${t.p95.toFixed(2)} ms; whole main-thread frame median ` +
        `${t.mainFrame.toFixed(2)} ms`,
    );
  }
} finally {
  await close();
}
