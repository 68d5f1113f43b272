// The journal's work per keystroke and per chart frame, each beside a reference measured in the
// same run: a filter keystroke's data work over 5,000 trades (filter, order and figures; the whole
// re-render, list included, within 16 ms is measured in Chromium by e2e/bench/journal-chromium.js)
// against one plain copy of the list, and one candle frame of 1,000 bars (goal: 8 ms) against one
// pass over their closes.

import { bench, describe } from "vitest";
import { paintCandles, type PlotView } from "./chart/candlePlugin";
import { candlesToColumns, type Candle } from "./chart/chartMath";
import { figures, filterTrades, mergeTrades, type JournalRow } from "./model";

const T0 = 1_700_000_000_000;
const SYMBOLS = ["BTCUSDT", "ETHUSDT", "SOLUSDT", "DOGEUSDT", "XRPUSDT"];
const rows: JournalRow[] = Array.from({ length: 5000 }, (_, i) => ({
  extId: `t-${i}`,
  symbol: SYMBOLS[i % SYMBOLS.length]!,
  side: i % 2 === 0 ? "LONG" : "SHORT",
  entry: 100,
  exit: 100 + (i % 11) - 5,
  sizeUsd: 1000,
  pnlUsd: (i % 11) - 5,
  pnlPct: (i % 11) - 5,
  openTime: T0 - i * 60_000 - 30_000,
  closeTime: T0 - i * 60_000,
  tags: i % 3 === 0 ? "binance,breakout" : "terminal,chased",
}));
const trades = mergeTrades(rows, [], {}, {});

describe("a filter keystroke over 5,000 trades", () => {
  bench("filter, order and figures", () => {
    filterTrades(trades, { status: "ALL", tag: null, search: "S", since: T0 - 30 * 86_400_000 });
    figures(trades);
  });
  bench("reference: one copy of the list", () => {
    trades.slice();
  });
});

// The painter's canvas and paths, doing nothing: what is measured is the painter's own work.
class NoPath {
  rect() {}
  moveTo() {}
  lineTo() {}
}
(globalThis as { Path2D?: unknown }).Path2D ??= NoPath;
const noop = () => {};
const ctx = {
  save: noop,
  restore: noop,
  beginPath: noop,
  rect: noop,
  clip: noop,
  stroke: noop,
  fill: noop,
} as unknown as CanvasRenderingContext2D;
const candles: Candle[] = Array.from({ length: 1000 }, (_, i) => ({
  timestamp: T0 / 1000 + i * 60,
  open: 100 + Math.sin(i),
  high: 102,
  low: 98,
  close: 100 + Math.cos(i),
  volume: 1 + (i % 5),
  turnover: 0,
  takerVol: 0,
  ts_ms: T0 + i * 60_000,
}));
const cols = candlesToColumns(candles);
const first = T0 / 1000;
const last = first + 999 * 60;
const view: PlotView = {
  ctx,
  left: 0,
  top: 0,
  width: 1400,
  height: 640,
  pxRatio: 2,
  xMin: first,
  xMax: last,
  x: (t) => ((t - first) / (last - first)) * 1400,
  y: (p) => 640 - (p - 98) * 160,
};
const opts = { candleType: "solid" as const, volumePaneHeight: 0.15, maxVisibleCandles: 500 };

describe("a trade-chart frame at 1,000 candles", () => {
  bench("candles and volume", () => {
    paintCandles(view, cols, opts, { bull: "g", bear: "r", wick: "w" });
  });
  bench("reference: one pass over the closes", () => {
    let s = 0;
    for (const c of cols[4]) s += c;
    if (s < 0) throw new Error("unreachable");
  });
});
