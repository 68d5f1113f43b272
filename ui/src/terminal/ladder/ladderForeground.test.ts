import { describe, expect, it } from "vitest";
import { getPanelDefaults } from "../../settings/panelSettings";
import { HitModel } from "./hits";
import { boldLabel, hoverBadgeText, LadderForeground, orderLabel } from "./ladderForeground";
import type { GridFrame } from "./gridFrame";
import { RecordingContext } from "./testing/recordingContext";
import { DARK } from "./testing/gridTheme";
import { ladderViewProps } from "./viewProps";

const VIEW = ladderViewProps(getPanelDefaults("ladder"), getPanelDefaults("trade"));

/** The recording context with the calls the foreground makes beyond the grid's. */
class FgContext extends RecordingContext {
  globalAlpha = 1;
  dashed: boolean[] = [];
  override strokeRect(x: number, y: number, w: number, h: number): void {
    super.strokeRect(x, y, w, h);
    this.dashed.push(this.lineDash.length > 0);
  }
  arc(): void {}
  fill(): void {}
}

const FRAME = {
  w: 400,
  h: 400,
  fontMono: "JetBrains Mono",
  rowsVisible: 20,
  clX: 0,
  clW: 0,
  colW: 0,
  cellLeft: 100,
  cellRight: 282,
  priceX: 282,
  priceColW: 62,
  myX: 344,
} as GridFrame;

const EDGE_CTX = {
  view: VIEW,
  step: 1,
  top: 110,
  rows: 20,
  highlightUsd: 50_000,
  reducedMotion: false,
};

const buy = (price: number, usd: number, ts: number) => ({
  price,
  qty: usd / price,
  isBuyerMaker: false,
  ts,
});

describe("ladder foreground", () => {
  it.each([
    ["a close-position stop", { price: 99, qty: 0, kind: "SL", pending: false }, "coin", "2.5"],
    [
      "a limit without quantity",
      { price: 99, qty: 0, kind: "LIMIT", pending: false },
      "coin",
      "LIMIT",
    ],
    ["a limit in dollars", { price: 100, qty: 30, kind: "LIMIT", pending: false }, "usd", "3.0k"],
    ["a long coin size", { price: 1, qty: 1.234567, kind: "TP", pending: false }, "coin", "1.2346"],
  ] as const)("labels %s in the MY column", (_n, order, unit, text) => {
    expect(orderLabel(order, -2.5, unit)).toBe(text);
  });

  it("reads the hover distance with a sign", () => {
    expect(hoverBadgeText(101, 100)).toBe("+1.00%");
    expect(hoverBadgeText(99.5, 100)).toBe("\u22120.50%");
  });

  it("flashes an edge for a large print beyond the view, at most once per 500 ms per edge", () => {
    const fg = new LadderForeground(new HitModel());
    const seen = [
      fg.addTrade(buy(111, 60_000, 1), EDGE_CTX, 1000),
      fg.addTrade(buy(111, 60_000, 2), EDGE_CTX, 1200),
      fg.addTrade(buy(80, 60_000, 3), EDGE_CTX, 1300),
      fg.addTrade(buy(111, 60_000, 4), EDGE_CTX, 1500),
      fg.addTrade(buy(105, 60_000, 5), EDGE_CTX, 3000),
      fg.addTrade(buy(120, 1000, 6), EDGE_CTX, 4000),
      fg.addTrade(buy(120, 60_000, 7), { ...EDGE_CTX, reducedMotion: true }, 5000),
    ];
    expect(seen).toEqual(["top", null, "bottom", "top", null, null, null]);
  });

  it("labels flights in bold from four times the floor, and outlines pending orders dashed", () => {
    expect(boldLabel(2000, false, 1000)).toBe(false);
    expect(boldLabel(4000, false, 1000)).toBe(true);
    expect(boldLabel(300, true, 1000)).toBe(true);
    const fg = new LadderForeground(new HitModel());
    fg.addTrade(buy(100, 2000, 1), EDGE_CTX, 1000);
    fg.addTrade(buy(105, 4000, 2), EDGE_CTX, 1200);
    const ctx = new FgContext();
    fg.paint(ctx as unknown as CanvasRenderingContext2D, {
      frame: FRAME,
      top: 110,
      step: 1,
      theme: DARK,
      view: VIEW,
      now: 2000,
      reducedMotion: false,
      hoverPrice: null,
      focusPulse: null,
      mid: 100,
      centre: 100,
      orders: [{ price: 101, qty: 1, kind: "LIMIT", pending: true }],
      dragging: null,
      entryPrice: null,
      positionSize: 0,
      liq: [],
      realised: [],
      levels: [{ price: 95, touches: 5, type: "resistance", tf: "D1", key: false }],
      drawings: [{ id: "d", price: 94.75, tool: "horizontal" }],
      leadingRows: [],
    });
    const labels = ctx.texts.filter((t) => /k$/.test(t.text));
    expect(labels.map((t) => [t.text, t.font.startsWith("bold")])).toEqual([
      ["2.0k", false],
      ["4.0k", true],
    ]);
    // The newest flight sits at the depth cell's left edge.
    expect(labels[1]?.x).toBe(96);
    expect(ctx.outlines).toEqual([{ x: 346.5, y: 183.5, w: 51, h: 13, stroke: DARK.hi }]);
    expect(ctx.dashed).toEqual([true]);
    // A chart level tags its row; a drawing a quarter step below row 95's price sits 5 px lower.
    expect(ctx.texts.find((t) => t.text === "D1 R×5")?.y).toBe(15 * 20 + 10);
    expect(ctx.rects.find((r) => r.h === 2 && r.w === 400)?.y).toBe(15 * 20 + 10 + 5 - 1);
  });
});
