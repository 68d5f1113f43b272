// The preview's ladder frame as the settings window runs it: a fresh 500-level-a-side synthetic
// book applied, a print now and then, and the ladder's frame (grouping, depth cells, the demo
// long's stop and targets) painted at 420 × 420 px onto a context that does no rasterising. The
// goal is at most 4 ms a frame. The reference of the same run is a terminal ladder's plain frame
// at the same size over a 1000-level book moved by a small delta, which the ladder's own goal
// already holds to 4 ms.

import { bench, describe } from "vitest";
import { DEFAULT_GESTURES } from "../../prefs/mouseGestures";
import { getPanelDefaults } from "../../prefs/panelSettings";
import type { GridContext } from "../../terminal/ladder/drawGrid";
import { LadderModel, type PriceLevel } from "../../market/book/model";
import { LadderView, type FrameEnv, type LadderInputs } from "../../terminal/ladder/ladderView";
import { TradeList } from "../../market/book/tradeList";
import { ladderViewProps } from "../../terminal/ladder/viewProps";
import { DARK } from "../../terminal/ladder/testing/gridTheme";
import {
  DEMO_ENTRY,
  DEMO_SIZE,
  demoOrders,
  PREVIEW_SYMBOL,
  PREVIEW_TICK,
  syntheticBook,
  syntheticPrint,
} from "./syntheticBook";

const nullContext = {
  setTransform() {},
  fillRect() {},
  fillText() {},
  strokeRect() {},
  measureText: (t: string) => ({ width: t.length * 7 }),
  beginPath() {},
  moveTo() {},
  lineTo() {},
  stroke() {},
  fill() {},
  arc() {},
  closePath() {},
  save() {},
  restore() {},
  clip() {},
  rect() {},
  setLineDash() {},
  createLinearGradient: () => ({ addColorStop() {} }),
  fillStyle: "",
  strokeStyle: "",
  lineWidth: 1,
  globalAlpha: 1,
  font: "",
  textAlign: "left",
  textBaseline: "alphabetic",
  lineJoin: "miter",
} as unknown as GridContext & CanvasRenderingContext2D;

const SIZE = 420;

function env(fg: boolean): FrameEnv {
  return {
    w: SIZE,
    h: SIZE,
    dpr: 2,
    grid: { kind: "main", ctx: nullContext },
    theme: DARK,
    fontMono: "JetBrains Mono",
    fontSize: 12,
    reducedMotion: false,
    fg: fg ? nullContext : null,
  };
}

function view(
  model: LadderModel,
  trades: TradeList,
  clock: () => number,
  extra: Partial<LadderInputs>,
) {
  return new LadderView(
    {
      symbol: PREVIEW_SYMBOL,
      model,
      trades,
      tick: PREVIEW_TICK,
      multiplier: 1,
      autoFit: false,
      view: ladderViewProps(getPanelDefaults("ladder"), getPanelDefaults("trade")),
      walls: [],
      volumeRules: [],
      gestures: { ...DEFAULT_GESTURES },
      ...extra,
    },
    clock,
  );
}

function previewFrame(): () => void {
  let t = 0;
  let seed = 1;
  const random = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
  const model = new LadderModel(() => t);
  const trades = new TradeList();
  const ladder = view(model, trades, () => t, {
    orders: demoOrders(0),
    entryPrice: DEMO_ENTRY,
    positionSize: DEMO_SIZE,
  });
  const e = env(true);
  return () => {
    t += 16;
    model.applySnapshot(syntheticBook(t));
    if (random() < 0.15) trades.push(syntheticPrint(random, t));
    ladder.inputs.orders = demoOrders(t);
    ladder.frame(e);
  };
}

function terminalFrame(): () => void {
  let t = 0;
  const model = new LadderModel(() => t);
  const bids: PriceLevel[] = [];
  const asks: PriceLevel[] = [];
  for (let i = 1; i <= 1000; i++) {
    bids.push([Math.round((61_300 - i * PREVIEW_TICK) * 10) / 10, 0.5 + (i % 13)]);
    asks.push([Math.round((61_300 + i * PREVIEW_TICK) * 10) / 10, 0.5 + (i % 11)]);
  }
  model.applySnapshot({ symbol: PREVIEW_SYMBOL, bids, asks, seq: 1 });
  const trades = new TradeList();
  const ladder = view(model, trades, () => t, {});
  const e = env(false);
  let seq = 1;
  return () => {
    t += 16;
    seq++;
    const p = Math.round((61_300 - (seq % 40) * PREVIEW_TICK) * 10) / 10;
    model.applyDelta({ symbol: PREVIEW_SYMBOL, bids: [[p, seq % 7]], asks: [], seq });
    trades.push({ price: 61_300, qty: 0.01, isBuyerMaker: seq % 2 === 0, ts: t });
    ladder.frame(e);
  };
}

describe(`settings preview ladder frame at ${SIZE} px, 500 levels a side`, () => {
  bench("preview frame (fresh synthetic book, demo long)", previewFrame());
  bench("reference: terminal ladder frame, small delta", terminalFrame());
});
