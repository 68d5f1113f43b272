import { describe, expect, it, vi } from "vitest";
import { DEFAULT_GESTURES } from "../../prefs/mouseGestures";
import { getPanelDefaults } from "../../prefs/panelSettings";
import { LadderModel } from "../../market/book/model";
import { tagLeft } from "./ladderForeground";
import { LadderView, type FrameEnv, type LadderInputs, type MyOrder } from "./ladderView";
import { RecordingContext } from "./testing/recordingContext";
import type { GridContext } from "./drawGrid";
import { TradeList } from "../../market/book/tradeList";
import { ladderViewProps } from "./viewProps";
import { DARK } from "./testing/gridTheme";
import { ClusterModel } from "../../market/cluster/clusterModel";

const THEME = DARK;

function setup(over: Partial<LadderInputs> = {}, book: [number, number] = [99.9, 100.1]) {
  let clock = 10_000;
  const model = new LadderModel(() => clock);
  model.applySnapshot({ symbol: "BTCUSDT", bids: [[book[0], 1]], asks: [[book[1], 1]], seq: 1 });
  const inputs: LadderInputs = {
    symbol: "BTCUSDT",
    model,
    trades: new TradeList(),
    tick: 0.1,
    multiplier: 1,
    autoFit: false,
    view: ladderViewProps(getPanelDefaults("ladder"), getPanelDefaults("trade")),
    walls: [],
    volumeRules: [],
    gestures: { ...DEFAULT_GESTURES },
    onMultiplier: vi.fn(),
    onOrderClick: vi.fn(),
    onOpenSettings: vi.fn(),
    onCancelAt: vi.fn(),
    onCentred: vi.fn(),
    ...over,
  };
  const view = new LadderView(inputs, () => clock);
  const ctx = new RecordingContext();
  const env: FrameEnv = {
    w: 400,
    h: 800,
    dpr: 1,
    grid: { kind: "main", ctx: ctx as unknown as GridContext },
    theme: THEME,
    fontMono: "JetBrains Mono",
    fontSize: 12,
    reducedMotion: false,
  };
  return {
    view,
    model,
    inputs,
    env,
    ctx,
    advance(ms: number) {
      clock += ms;
    },
    frame() {
      return view.frame(env);
    },
  };
}

describe("ladder canvas: redraw gate and centre", () => {
  it("paints only for a new book, new prints, interaction, or the 1 s heartbeat", () => {
    const s = setup();
    s.env.reducedMotion = true; // a print's flash would keep it painting for 250 ms
    expect(s.frame()).toBe(true);
    s.advance(16);
    expect(s.frame()).toBe(false);
    s.model.applyDelta({ symbol: "BTCUSDT", bids: [[99.8, 2]], asks: [], seq: 2 });
    expect(s.frame()).toBe(true);
    s.inputs.trades.push({ price: 100, qty: 1, isBuyerMaker: false, ts: 0 });
    s.advance(16);
    expect(s.frame()).toBe(true);
    s.view.pointerMove(200, 100);
    s.advance(16);
    expect(s.frame()).toBe(true);
    s.advance(16);
    expect(s.frame()).toBe(false);
    s.advance(1000);
    expect(s.frame()).toBe(true);
  });

  it("follows the mid and re-anchors only when it leaves the 3-row zone", () => {
    const s = setup();
    s.frame();
    expect(s.view.centre).toBe(100);
    const move = (bid: number, ask: number, seq: number) => {
      s.model.applySnapshot({ symbol: "BTCUSDT", bids: [[bid, 1]], asks: [[ask, 1]], seq });
      s.advance(16);
      s.frame();
    };
    move(100.1, 100.3, 2); // mid 100.2: two steps away
    expect(s.view.centre).toBe(100);
    move(100.3, 100.5, 3); // mid 100.4: four steps away
    expect(s.view.centre).toBeCloseTo(100.4);
  });

  it("eases a far jump over 160 ms and draws small moves at once", () => {
    const s = setup();
    s.frame();
    s.view.focus({ symbol: "BTCUSDT", price: 110, time: 0 });
    s.advance(16);
    s.frame(); // the ease starts here
    s.advance(16);
    s.frame();
    const first = s.view.drawn as number;
    expect(first).toBeGreaterThan(100);
    expect(first).toBeLessThan(110);
    s.advance(200);
    s.frame();
    expect(s.view.drawn).toBe(110);
  });

  it("paints nothing without a mid and without a stored centre", () => {
    const s = setup();
    s.model.applySnapshot({ symbol: "BTCUSDT", bids: [], asks: [], seq: 2 });
    s.frame();
    expect(s.ctx.rects).toEqual([]);
    expect(s.view.layout).toBeNull();
  });
});

describe("ladder canvas: zoom", () => {
  // A 10 000-dollar coin with tick 0.1 and 40 rows: a 1 % column is 25 ticks a row.
  const coin = () => setup({ tick: 0.1 }, [9999.9, 10000.1]);

  it.each([
    ["one notch coarser from 1 goes to 2", 1, 100, 2],
    ["one notch finer from 8 goes to 6", 8, -100, 6],
    ["one notch finer from 3 goes to 2", 3, -100, 2],
    ["finer at the 0.05 % limit (2 ticks) stays", 2, -100, null],
    ["finer from 1, below the limit, is not made coarser", 1, -100, null],
    ["never coarser than 30 % of the price", 750, 100, null],
    ["beyond the span, a coarser notch does nothing", 900, 100, null],
    ["beyond the span, a finer notch comes back inside", 1000, -100, 750],
  ])("%s", (_name, from, deltaY, to) => {
    const s = coin();
    s.inputs.multiplier = from;
    s.frame();
    s.view.zoomWheel(deltaY, 800);
    if (to === null) expect(s.inputs.onMultiplier).not.toHaveBeenCalled();
    else expect(s.inputs.onMultiplier).toHaveBeenCalledWith(to);
  });

  it("Ctrl + Arrow zooms only while the pointer is over the ladder, without the span clamp", () => {
    const s = coin();
    s.inputs.multiplier = 750;
    s.frame();
    expect(s.view.zoomKey(true)).toBe(false);
    s.view.pointerMove(200, 200);
    expect(s.view.zoomKey(true)).toBe(true);
    expect(s.inputs.onMultiplier).toHaveBeenCalledWith(938);
    s.inputs.multiplier = 1;
    s.view.zoomKey(false);
    expect(s.inputs.onMultiplier).toHaveBeenCalledTimes(1);
  });

  it("fits the column to ±2 % of the price once when asked", () => {
    const s = setup({ autoFit: true, tick: 0.1 }, [9999.9, 10000.1]);
    expect(s.frame()).toBe(true);
    // 10 000 × 0.04 / (40 rows × 0.1) = 100 ticks a row.
    expect(s.inputs.onMultiplier).toHaveBeenCalledWith(100, true);
    // The same frame draws at the fitted step, before the panel hands it back.
    expect(s.view.layout?.step).toBeCloseTo(10);
    expect(s.ctx.rects).not.toEqual([]);
    s.inputs.multiplier = 100;
    s.advance(1000);
    s.frame();
    expect(s.inputs.onMultiplier).toHaveBeenCalledTimes(1);
  });
});

describe("ladder canvas: scrolling and recentring", () => {
  it("a wheel step leaves auto-follow, which returns 4 s after the last interaction", () => {
    const s = setup();
    s.frame();
    s.view.scroll(-100);
    expect(s.view.centre).toBe(100.1);
    expect(s.view.sticky).toBe(false);
    expect(s.inputs.onCentred).toHaveBeenCalledWith(false);
    s.advance(4000);
    s.view.checkRecentre();
    expect(s.view.sticky).toBe(false);
    s.advance(1);
    s.view.checkRecentre();
    expect(s.view.sticky).toBe(true);
    expect(s.view.centre).toBeNull();
  });

  it("a focus request holds the view for 6.5 s and pulses for 6 s", () => {
    const s = setup();
    s.frame();
    s.view.focus({ symbol: "BTCUSDT", price: 99, time: 0 });
    s.view.focus({ symbol: "ETHUSDT", price: 5, time: 0 }); // another coin's request
    expect(s.view.centre).toBe(99);
    s.advance(6000);
    expect(s.view.wantsPaint(10_000 + 6000)).toBe(true); // heartbeat aside, the pulse ended
    expect(s.view.focusPulse).toBeNull();
    s.view.checkRecentre();
    expect(s.view.sticky).toBe(false);
    s.advance(500);
    s.view.checkRecentre();
    expect(s.view.sticky).toBe(true);
  });
});

describe("ladder canvas: holding still under the pointer", () => {
  const move = (s: ReturnType<typeof setup>, bid: number, ask: number, seq: number) => {
    s.model.applySnapshot({ symbol: "BTCUSDT", bids: [[bid, 1]], asks: [[ask, 1]], seq });
    s.advance(16);
    s.frame();
  };

  it("neither follows nor eases while the pointer rests over the rows; follows once it leaves", () => {
    const s = setup({ onOverlay: vi.fn() });
    s.frame();
    s.view.pointerMove(200, 300);
    const top = s.view.layout?.top;
    move(s, 104.9, 105.1, 2); // 50 rows up: far beyond the follow zone and the visible rows
    move(s, 104.9, 105.1, 3);
    expect(s.view.centre).toBe(100);
    expect(s.view.drawn).toBe(100);
    expect(s.view.layout?.top).toBe(top);
    expect(s.view.overlay.away).toBe("top");
    s.view.pointerLeave();
    move(s, 104.9, 105.1, 4);
    expect(s.view.centre).toBe(105);
    s.advance(200);
    s.frame();
    expect(s.view.drawn).toBe(105);
    expect(s.view.overlay.away).toBeNull();
  });

  it("a drag under way holds the rows too", () => {
    const sl: MyOrder = { price: 99, side: "SELL", qty: 1, kind: "SL", pending: false };
    const s = setup({ orders: [sl], onModifyStop: vi.fn() });
    s.frame();
    const y = Math.round((s.view.layout!.top - 99) / 0.1) * 20 + 10;
    s.view.pointerDown(340, y);
    s.view.pointerMove(340, y + 30);
    s.view.pointerLeave(); // the captured pointer runs past the canvas
    move(s, 94.9, 95.1, 2);
    expect(s.view.drawn).toBe(100);
    expect(s.view.overlay.away).toBe("bottom");
  });

  it("the 4 s auto-recentre waits while the pointer rests and counts from when it leaves", () => {
    const s = setup();
    s.frame();
    s.view.scroll(-100);
    s.view.pointerMove(200, 300);
    s.advance(10_000);
    s.view.checkRecentre();
    expect(s.view.sticky).toBe(false);
    s.view.pointerLeave();
    s.advance(4000);
    s.view.checkRecentre();
    expect(s.view.sticky).toBe(false);
    s.advance(1);
    s.view.checkRecentre();
    expect(s.view.sticky).toBe(true);
  });

  it("a press trades the row drawn under the pointer when it went down", () => {
    const s = setup();
    s.frame();
    const y = Math.round((s.view.layout!.top - 99.5) / 0.1) * 20 + 10;
    s.view.pointerDown(200, y);
    s.view.scroll(-100); // the rows move before the release
    s.advance(16);
    s.frame();
    s.view.click(200, y, { ctrlKey: false, shiftKey: false, altKey: false });
    expect(s.inputs.onOrderClick).toHaveBeenCalledWith("BUY", 99.5, false, false);
  });
});

describe("ladder canvas: clicks", () => {
  // 400 px wide: price column from 282, depth cell from 148 to 268.
  const rowY = (s: ReturnType<typeof setup>, price: number) => {
    const l = s.view.layout;
    if (!l) throw new Error("not painted");
    return Math.round((l.top - price) / l.step) * 20 + 10;
  };

  it.each([
    ["left on the bid side rests a buy limit", 0, 99.5, {}, ["BUY", 99.5, false, false]],
    ["left across the spread buys at market", 0, 100.5, {}, ["BUY", 100.5, false, true]],
    ["Shift makes it market", 0, 99.5, { shiftKey: true }, ["BUY", 99.5, false, true]],
    ["Ctrl makes it a stop", 0, 100.5, { ctrlKey: true }, ["BUY", 100.5, true, false]],
    ["right in the cell sells", 2, 100.5, {}, ["SELL", 100.5, false, false]],
  ])("%s", (_name, button, price, mods, call) => {
    const s = setup();
    s.frame();
    const flags = { ctrlKey: false, shiftKey: false, altKey: false, ...mods };
    if (button === 0) s.view.click(200, rowY(s, price), flags);
    else s.view.contextClick(200, rowY(s, price), flags);
    expect(s.inputs.onOrderClick).toHaveBeenCalledWith(...call);
  });

  it("the gap left of the cell never trades; a right click there opens the tick settings", () => {
    const s = setup();
    s.frame();
    const flags = { ctrlKey: false, shiftKey: false, altKey: false };
    s.view.click(50, rowY(s, 99.5), flags);
    s.view.contextClick(50, rowY(s, 99.5), flags);
    expect(s.inputs.onOrderClick).not.toHaveBeenCalled();
    expect(s.inputs.onOpenSettings).toHaveBeenCalledWith("ticks");
    s.view.contextClick(380, rowY(s, 99.5), flags);
    expect(s.inputs.onCancelAt).toHaveBeenCalledWith(99.5);
  });

  it("a click in the price column recentres", () => {
    const s = setup();
    s.frame();
    s.view.scroll(100);
    s.view.click(300, 100, { ctrlKey: false, shiftKey: false, altKey: false });
    expect(s.view.sticky).toBe(true);
    expect(s.inputs.onOrderClick).not.toHaveBeenCalled();
  });
});

describe("ladder canvas: own orders, resizing and tooltips", () => {
  // Book 99.9 / 100.1, tick 0.1, 40 rows from 102.0: row of price p at y = (102 - p) × 200.
  const yOf = (p: number) => Math.round((102 - p) * 10) * 20 + 10;
  const MY = 340; // inside the MY column (myX = 344 on a 400 px canvas)
  const sl: MyOrder = { price: 99, side: "SELL", qty: 1, kind: "SL", pending: false };
  const tp: MyOrder = { price: 101, side: "SELL", qty: 1, kind: "TP", pending: false };
  const limit: MyOrder = { price: 99.5, side: "BUY", qty: 2, kind: "LIMIT", pending: false };

  function withOrders() {
    const s = setup({
      orders: [sl, tp, limit],
      onModifyStop: vi.fn(),
      onModifyTarget: vi.fn(),
      onModifyLimit: vi.fn(),
      onToggleTrail: vi.fn(),
      onCellWidth: vi.fn(),
      onOverlay: vi.fn(),
    });
    s.frame();
    return s;
  }

  it("drags a stop only past 4 px, to the row under the pointer, and sends it on release", () => {
    const s = withOrders();
    expect(s.view.pointerDown(MY, yOf(99))).toBe(true);
    s.view.pointerMove(MY, yOf(99) + 3);
    expect(s.view.drag).toBeNull();
    // The lower half of the 99.3 row: the target is that row, never the one below it.
    s.view.pointerMove(MY, yOf(99.3) + 8);
    expect(s.view.drag).toEqual({ order: sl, target: 99.3, forbidden: false });
    s.view.pointerUp();
    expect(s.inputs.onModifyStop).toHaveBeenCalledWith("BUY", 99.3);
    // The click that ends the drag trades nothing.
    s.view.click(MY, yOf(99.3) + 8, { ctrlKey: false, shiftKey: false, altKey: false });
    expect(s.inputs.onOrderClick).not.toHaveBeenCalled();
  });

  it("a stop's tag drawn over the depth cells' resize handle picks the stop up; other rows resize", () => {
    const s = withOrders();
    s.env.w = 900;
    // Depth cells 300 px wide: their left edge, the resize handle, lies under the tags.
    s.inputs.view = { ...s.inputs.view, qtyCellWidth: 300 };
    s.inputs.entryPrice = 100;
    s.inputs.positionSize = 1;
    s.view.invalidate();
    s.frame();
    const frame = s.view.layout?.frame;
    if (!frame) throw new Error("no layout");
    const x = frame.cellLeft;
    expect(x).toBeGreaterThanOrEqual(tagLeft(frame));
    expect(x).toBeLessThanOrEqual(tagLeft(frame) + 74);
    s.view.pointerMove(x, yOf(99) + 5);
    expect(s.view.cursor).toBe("ns-resize");
    expect(s.view.pointerDown(x, yOf(99))).toBe(true);
    s.view.pointerMove(x, yOf(99.4) + 5);
    s.view.pointerUp();
    expect(s.inputs.onModifyStop).toHaveBeenCalledWith("BUY", 99.4);
    expect(s.inputs.onCellWidth).not.toHaveBeenCalled();
    // A row without a stop or target: the handle resizes the cells.
    s.view.pointerMove(x, yOf(99.7) + 5);
    expect(s.view.cursor).toBe("col-resize");
    expect(s.view.pointerDown(x, yOf(99.7))).toBe(true);
    s.view.pointerMove(x - 20, yOf(99.7) + 5);
    expect(s.inputs.onCellWidth).toHaveBeenCalled();
    s.view.pointerUp();
  });

  it("a position's stop tag picks the stop up: dragged and dropped, it moves the stop", () => {
    const s = withOrders();
    s.env.w = 900;
    s.inputs.view = { ...s.inputs.view, qtyCellWidth: 600 };
    s.inputs.entryPrice = 100;
    s.inputs.positionSize = 1;
    s.view.invalidate();
    s.frame();
    const frame = s.view.layout?.frame;
    if (!frame) throw new Error("no layout");
    const x = tagLeft(frame) + 30;
    expect(s.view.pointerDown(x, yOf(99))).toBe(true);
    s.view.pointerMove(x, yOf(99.4) + 5);
    expect(s.view.drag?.target).toBe(99.4);
    expect(s.view.cursor).toBe("ns-resize");
    s.view.pointerUp();
    expect(s.inputs.onModifyStop).toHaveBeenCalledWith("BUY", 99.4);
    s.view.click(x, yOf(99.4) + 5, { ctrlKey: false, shiftKey: false, altKey: false });
    expect(s.inputs.onOrderClick).not.toHaveBeenCalled();
    // A press on a row without a stop or target is no grab.
    expect(s.view.pointerDown(x, yOf(99.7))).toBe(false);
  });

  it("marks a long's stop dragged above the mid as forbidden and still sends it", () => {
    const s = withOrders();
    s.view.pointerDown(MY, yOf(99));
    s.view.pointerMove(MY, yOf(100.5) - 10);
    expect(s.view.drag?.forbidden).toBe(true);
    s.view.pointerUp();
    expect(s.inputs.onModifyStop).toHaveBeenCalledWith("BUY", 100.5);
  });

  it("Escape cancels a drag: nothing is sent", () => {
    const s = withOrders();
    s.view.pointerDown(MY, yOf(101));
    s.view.pointerMove(MY, yOf(101.5) - 10);
    s.view.cancelGesture();
    s.view.pointerUp();
    expect(s.inputs.onModifyTarget).not.toHaveBeenCalled();
  });

  it("a target and a limit carry what their modify calls need", () => {
    const s = withOrders();
    s.view.pointerDown(MY, yOf(101));
    s.view.pointerMove(MY, yOf(101.5) - 10);
    s.view.pointerUp();
    expect(s.inputs.onModifyTarget).toHaveBeenCalledWith("BUY", 101.5, 101);
    s.view.pointerDown(MY, yOf(99.5));
    s.view.pointerMove(MY, yOf(99.2) - 10);
    s.view.pointerUp();
    expect(s.inputs.onModifyLimit).toHaveBeenCalledWith(limit, 99.2);
  });

  it("resizes the depth cell from its left edge, never below 40 px", () => {
    const s = withOrders();
    const f = s.view.layout?.frame;
    if (!f) throw new Error("not painted");
    expect(s.view.pointerDown(f.cellLeft + 2, 100)).toBe(true);
    s.view.pointerMove(f.cellLeft - 30, 100);
    expect(s.inputs.onCellWidth).toHaveBeenLastCalledWith(
      Math.round(f.cellRight - f.cellLeft + 30),
    );
    s.view.pointerMove(f.cellRight - 10, 100);
    expect(s.inputs.onCellWidth).toHaveBeenLastCalledWith(40);
  });

  it("shows the cancel button for a resting limit and the P&L of the hovered row", () => {
    const s = withOrders();
    s.inputs.entryPrice = 100;
    s.inputs.positionSize = 2;
    s.view.pointerMove(MY, yOf(99.5));
    expect(s.view.overlay.cancel).toEqual({ order: limit, y: yOf(99.5) });
    expect(s.view.overlay.pnl?.pnl).toBeCloseTo(-1);
    s.view.pointerMove(MY, yOf(99.7));
    expect(s.view.overlay.cancel).toBeNull();
  });

  it("shows a wall's tooltip only for a wall at least 5 × the median", () => {
    const wall = (price: number, value: number) => ({
      side: "bid" as const,
      price,
      value_usd: value,
      lifetime_sec: 120,
      zscore: 3,
    });
    const s = setup({ walls: [wall(99, 1e6), wall(98, 1e5), wall(97, 1e5)] });
    s.frame();
    s.view.pointerMove(200, yOf(99));
    expect(s.view.overlay.wall?.record.price).toBe(99);
    s.view.pointerMove(200, yOf(98));
    expect(s.view.overlay.wall).toBeNull();
  });

  it("a double click in the MY column toggles trailing of the stop or target there", () => {
    const s = withOrders();
    s.view.doubleClick(MY, yOf(101));
    expect(s.inputs.onToggleTrail).toHaveBeenCalledWith("tp", 101);
    s.view.doubleClick(200, yOf(99));
    expect(s.inputs.onToggleTrail).toHaveBeenCalledTimes(1);
  });

  it("on a position's stop tag a click does nothing and a double click toggles its trail", () => {
    const s = withOrders();
    // A depth cell wide enough that the tags stand inside it, where a click would trade.
    s.env.w = 900;
    s.inputs.view = { ...s.inputs.view, qtyCellWidth: 600 };
    s.view.invalidate();
    s.frame();
    const frame = s.view.layout?.frame;
    if (!frame) throw new Error("no layout");
    const x = tagLeft(frame) + 30;
    expect(x).toBeGreaterThan(frame.cellLeft);
    const noMods = { ctrlKey: false, shiftKey: false, altKey: false };
    s.view.click(x, yOf(99), noMods);
    expect(s.inputs.onOrderClick).toHaveBeenCalledTimes(1); // flat: no tags, the book trades
    s.inputs.entryPrice = 100;
    s.inputs.positionSize = 1;
    s.view.click(x, yOf(99), noMods);
    s.view.doubleClick(x, yOf(99));
    expect(s.inputs.onOrderClick).toHaveBeenCalledTimes(1);
    expect(s.inputs.onToggleTrail).toHaveBeenCalledWith("sl", 99);
    // A row without a stop or target is no tag.
    s.view.click(x, yOf(99.8), noMods);
    expect(s.inputs.onOrderClick).toHaveBeenCalledTimes(2);
  });

  it("with a position, the stop-loss-to-click modifier moves the stop to the clicked row", () => {
    const s = setup({
      positionSize: -1,
      onModifyStop: vi.fn(),
      gestures: { ...DEFAULT_GESTURES, ladderSlModifier: "alt" },
    });
    s.frame();
    s.view.click(50, yOf(101), { ctrlKey: false, shiftKey: false, altKey: true });
    expect(s.inputs.onModifyStop).toHaveBeenCalledWith("SELL", 101);
    expect(s.inputs.onOrderClick).not.toHaveBeenCalled();
  });
});

describe("ladder canvas: volume-filter statistics", () => {
  it("reports book and tape statistics while rules exist, at most every 900 ms", () => {
    const onSurfaceStats = vi.fn();
    const rule = { id: "r", mode: "xnorm" as const, value: 3, bg: "#000", fg: "#fff" };
    const s = setup({ volumeRules: [rule], onSurfaceStats, normalWindowSec: 60 });
    s.frame();
    expect(onSurfaceStats).not.toHaveBeenCalled(); // no prints yet: no tape statistics
    s.inputs.trades.push({ price: 100, qty: 2, isBuyerMaker: false, ts: 10_000 });
    s.inputs.trades.push({ price: 100, qty: 4, isBuyerMaker: true, ts: 10_000 });
    s.advance(16);
    s.frame();
    expect(onSurfaceStats).toHaveBeenCalledTimes(1);
    const [book, tape] = onSurfaceStats.mock.calls[0] as [
      { mean: number },
      { normal: number; mean: number },
    ];
    expect(book.mean).toBeCloseTo((99.9 + 100.1) / 2);
    expect(tape).toEqual({ normal: 300, mean: 300, stdev: 100 });
    s.inputs.trades.push({ price: 100, qty: 1, isBuyerMaker: false, ts: 10_100 });
    s.advance(500);
    s.frame();
    expect(onSurfaceStats).toHaveBeenCalledTimes(1);
    s.advance(500);
    s.frame();
    expect(onSurfaceStats).toHaveBeenCalledTimes(2);
  });
});

describe("ladder canvas: footprint area", () => {
  it("repaints on new buckets, reports its width, and its boundary drag sets the width units", async () => {
    const { ClusterModel } = await import("../../market/cluster/clusterModel");
    const clusters = new ClusterModel();
    const onClusterCols = vi.fn();
    const onFootprintPx = vi.fn();
    const view = ladderViewProps(getPanelDefaults("ladder"), getPanelDefaults("trade"));
    const s = setup({
      clusters,
      onClusterCols,
      onFootprintPx,
      view: { ...view, clusterView: "total" },
    });
    s.env.reducedMotion = true;
    s.frame();
    expect(onFootprintPx).toHaveBeenLastCalledWith(0);
    s.advance(16);
    expect(s.frame()).toBe(false);
    clusters.applyBatch([
      { bucket_start: 0, bin_size: 0.1, clusters: { "1000": { buy_vol: 2, sell_vol: 1 } } },
    ]);
    expect(s.frame()).toBe(true);
    // One column of the default 4 units: 27.2 px.
    expect(onFootprintPx).toHaveBeenLastCalledWith(27);
    expect(s.view.pointerDown(27, 100)).toBe(true);
    s.view.pointerMove(34, 100);
    expect(onClusterCols).toHaveBeenLastCalledWith(5);
    // A 400 px ladder spares at most 6 units.
    s.view.pointerMove(140, 100);
    expect(onClusterCols).toHaveBeenLastCalledWith(6);
    s.view.pointerUp();
    expect(s.view.resizingFootprint).toBe(false);
  });
});

describe("ladder canvas: the footprint's feed diagnosis", () => {
  // An empty footprint says what its cluster feed did; a ladder fed by no cluster feed (the
  // settings preview) has no feed to speak of and shows no such line.
  it.each([
    ["fed by the terminal's cluster feed", true, true],
    ["without a cluster feed", false, false],
  ])("%s", (_name, fed, shown) => {
    const view = {
      ...ladderViewProps(getPanelDefaults("ladder"), getPanelDefaults("trade")),
      showClusters: true,
    };
    const s = setup({ view, ...(fed ? { clusters: new ClusterModel() } : {}) });
    s.frame();
    expect(s.ctx.texts.some((t) => t.text.startsWith("cl 0c rx"))).toBe(shown);
  });
});
