// One ladder frame as the canvas runs it when the book moved: a 20-level delta applied to a
// 1000-level-a-side book, a print, then the view's frame (grouping, depth cells, flashes, the
// GridFrame) painted by drawGrid onto a context that does no rasterising. The goal is at most
// 4 ms a frame at 80 rows, also with the foreground painting the hover preview of a new order
// (its stop and target from the session's sizing) while the order overlay is open (the overlay is
// page markup, redrawn only when the draft or the sizing changes, never per frame); the plain
// 80-row frame of the same run is its reference. The sizing figures a session works out on every
// redraw have a goal of 20 µs, beside a reference of reading the stored calculator settings. The
// Chromium figure with real rasterising comes from e2e/bench/ladder-chromium.js.

import { bench, describe } from "vitest";
import {
  draftQtyAfterSizing,
  previewSlDistance,
  sizingFigures,
  type SizingContext,
} from "../../trading/sessionSizing";
import { DEFAULT_GESTURES } from "../../prefs/mouseGestures";
import { getPanelDefaults } from "../../prefs/panelSettings";
import type { GridContext } from "./drawGrid";
import { LadderModel, type PriceLevel } from "../../market/book/model";
import { LadderView, type FrameEnv } from "./ladderView";
import { TradeList } from "../../market/book/tradeList";
import { ladderViewProps } from "./viewProps";
import { DARK } from "./testing/gridTheme";

const THEME = DARK;

/** The painter's calls, doing nothing: what is measured is our own work per frame. */
const nullContext = {
  setTransform() {},
  fillRect() {},
  fillText() {},
  measureText: (t: string) => ({ width: t.length * 7 }),
  beginPath() {},
  moveTo() {},
  lineTo() {},
  stroke() {},
  createLinearGradient: () => ({ addColorStop() {} }),
  fillStyle: "",
  strokeStyle: "",
  lineWidth: 1,
  font: "",
  textAlign: "left",
  textBaseline: "alphabetic",
} as unknown as GridContext;

/** The foreground's calls, doing nothing as well. */
const nullForeground = {
  ...(nullContext as object),
  strokeRect() {},
  setLineDash() {},
  arc() {},
  fill() {},
  closePath() {},
  save() {},
  restore() {},
  clip() {},
  rect() {},
  globalAlpha: 1,
  lineJoin: "miter",
} as unknown as CanvasRenderingContext2D;

const SIZING: SizingContext = {
  tab: "risk",
  unit: "usd",
  value: 20,
  budgetPct: 20,
  lossPct: 5,
  lastPrice: 100,
  balance: 1000,
  draftSl: null,
  slBasis: { mode: "pctPrice", value: 0.5 },
  lotStep: 0.001,
};

/** What a session works out on one redraw: the figures, the draft's quantity, one preview. */
function sizeOnce(ctx: SizingContext): number | null {
  const figures = sizingFigures(ctx);
  draftQtyAfterSizing(figures.autoQty, 0.01);
  return previewSlDistance(ctx, figures, 99.5);
}

function ladder(rows: number, hoverPreview = false) {
  let clock = 0;
  const model = new LadderModel(() => clock);
  const bids: PriceLevel[] = [];
  const asks: PriceLevel[] = [];
  for (let i = 1; i <= 1000; i++) {
    const size = 5 + ((i * 7919) % 97) + (i % 113 === 0 ? 2000 : 0);
    bids.push([Math.round((100 - i * 0.01) * 100) / 100, size]);
    asks.push([Math.round((100 + i * 0.01) * 100) / 100, size * 1.1]);
  }
  model.applySnapshot({ symbol: "X", bids, asks, seq: 1 });
  const trades = new TradeList();
  const view = new LadderView(
    {
      symbol: "X",
      model,
      trades,
      tick: 0.01,
      multiplier: 1,
      autoFit: false,
      view: ladderViewProps(getPanelDefaults("ladder"), getPanelDefaults("trade")),
      walls: [],
      volumeRules: [],
      gestures: { ...DEFAULT_GESTURES },
      previewSlDistance: hoverPreview
        ? (price) => sizeOnce({ ...SIZING, lastPrice: price })
        : undefined,
    },
    () => clock,
  );
  const env: FrameEnv = {
    w: 420,
    h: rows * 20,
    dpr: 2,
    grid: { kind: "main", ctx: nullContext },
    theme: THEME,
    fontMono: "JetBrains Mono",
    fontSize: 12,
    reducedMotion: false,
    fg: hoverPreview ? nullForeground : null,
  };
  if (hoverPreview) view.hoverPrice = 99.9;
  let seq = 1;
  return () => {
    clock += 16;
    seq++;
    const delta: PriceLevel[] = [];
    for (let k = 0; k < 10; k++) {
      delta.push([
        Math.round((100 - ((seq * 7 + k * 13) % 60) * 0.01) * 100) / 100,
        (seq + k) % 50,
      ]);
    }
    model.applyDelta({
      symbol: "X",
      bids: delta,
      asks: delta.map(([p, q]) => [Math.round((200 - p) * 100) / 100, q]),
      seq,
      ts: clock,
    });
    trades.push({ price: 100, qty: 1, isBuyerMaker: seq % 2 === 0, ts: clock });
    view.frame(env);
  };
}

describe("ladder frame (model + grid + paint calls)", () => {
  const forty = ladder(40);
  const eighty = ladder(80);
  bench("40 rows", forty);
  bench("80 rows", eighty);
  bench("80 rows with the hover preview", ladder(80, true));
});

describe("sizing per redraw", () => {
  const stored = JSON.stringify({ tab: "risk", unit: "usd", value: 20, budgetPct: 20, lossPct: 5 });
  bench("sizing figures, draft quantity and preview", () => {
    sizeOnce(SIZING);
  });
  bench("reference: reading the stored calculator settings", () => {
    JSON.parse(stored);
  });
});
