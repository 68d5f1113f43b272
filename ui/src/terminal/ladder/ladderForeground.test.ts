import { describe, expect, it } from "vitest";
import { getPanelDefaults } from "../../prefs/panelSettings";
import { HitModel } from "./hits";
import { withAlpha } from "@halvern/tokens";
import { DEFAULT_UI_PREFS } from "../../prefs/uiPrefs";
import {
  bandOutline,
  boldLabel,
  dragLabel,
  hoverBadgeText,
  LadderForeground,
  orderLabel,
  tagLeft,
  tagRight,
  toastLaneBox,
  TOAST_LANE_FIT_W,
  trailAnchor,
  wavePoint,
  type ForegroundInput,
  type ForegroundOrder,
} from "./ladderForeground";
import type { GridFrame } from "./gridFrame";
import { RecordingContext } from "./testing/recordingContext";
import { DARK } from "./testing/gridTheme";
import { ladderViewProps } from "./viewProps";

const PREFS = DEFAULT_UI_PREFS;
const VIEW = ladderViewProps(getPanelDefaults("ladder"), getPanelDefaults("trade"));

/** The recording context with the calls the foreground makes beyond the grid's. */
class FgContext extends RecordingContext {
  globalAlpha = 1;
  lineJoin = "miter";
  dashed: boolean[] = [];
  /** The circles with the fill in force. */
  arcs: { x: number; y: number; r: number; fill: string }[] = [];
  clips = 0;
  override strokeRect(x: number, y: number, w: number, h: number): void {
    super.strokeRect(x, y, w, h);
    this.dashed.push(this.lineDash.length > 0);
  }
  closePath(): void {}
  save(): void {}
  restore(): void {}
  clip(): void {
    this.clips++;
  }
  arc(x: number, y: number, r: number): void {
    this.arcs.push({ x, y, r, fill: String(this.fillStyle) });
  }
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
      lastPrice: null,
      tick: 1,
      prefs: PREFS,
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

describe("position marks on the ladder", () => {
  it.each([
    ["a stop moved twice as far", "SL", 99, 98, 100, 99, "98.00 · 1.00R → 2.00R"],
    ["a stop without an entry", "SL", 99, 98, null, 99, "98.00 · 1.00R → —R"],
    ["a target from 2R to 3R", "TP", 102, 103, 100, 99, "103.00 · 2.00R → 3.00R"],
    ["a target without a stop", "TP", 102, 103, 100, null, "103.00"],
    ["a limit", "LIMIT", 95, 96, 100, 99, "96.00"],
  ] as const)("labels the drag of %s", (_n, kind, from, to, entry, sl, text) => {
    expect(dragLabel(kind, from, to, entry, sl, 2)).toBe(text);
  });

  // Top row 110, one per unit: row r holds price 110 − r.
  const rows = Array.from({ length: 20 }, (_, r) => ({ y: r * 20, priceText: String(110 - r) }));
  const paint = (
    over: Partial<ForegroundInput>,
    fg = new LadderForeground(new HitModel()),
  ): FgContext & { waving: boolean } => {
    const ctx = new FgContext();
    const waving = fg.paint(ctx as unknown as CanvasRenderingContext2D, {
      frame: { ...FRAME, rows, fontSize: 12, priceRightPad: 4 } as GridFrame,
      top: 110,
      step: 1,
      theme: DARK,
      view: VIEW,
      now: 0,
      reducedMotion: false,
      hoverPrice: null,
      focusPulse: null,
      mid: 103,
      centre: 103,
      orders: [
        { price: 99, qty: 0, kind: "SL", pending: false },
        { price: 101, qty: 1, kind: "TP", pending: false },
        { price: 102, qty: 0, kind: "TP", pending: false },
      ],
      dragging: null,
      entryPrice: 100,
      positionSize: 3,
      lastPrice: 103,
      tick: 0.01,
      prefs: PREFS,
      liq: [],
      realised: [],
      levels: [],
      drawings: [],
      leadingRows: [],
      ...over,
    });
    return Object.assign(ctx, { waving });
  };

  it("tags each stop and target with its result if filled; the last target closes the rest", () => {
    const ctx = paint({});
    const tags = ctx.texts.filter((t) => t.x === 6 || t.x === 72).map((t) => [t.y, t.text]);
    expect(tags).toEqual([
      [11 * 20 + 10, "\u22123.00"],
      [11 * 20 + 10, "SL"],
      [9 * 20 + 10, "+1.00"],
      [9 * 20 + 10, "TP"],
      [8 * 20 + 10, "+4.00"],
      [8 * 20 + 10, "TP"],
    ]);
    expect(paint({ prefs: { ...PREFS, showTags: false } }).texts.some((t) => t.text === "SL")).toBe(
      false,
    );
  });

  it("marks a trailed stop or target on its tag", () => {
    const ctx = paint({
      orders: [
        { price: 99, qty: 0, kind: "SL", pending: false, trailing: true },
        { price: 101, qty: 1, kind: "TP", pending: false },
        { price: 102, qty: 0, kind: "TP", pending: false, trailing: true },
      ],
    });
    expect(ctx.texts.filter((t) => t.x === 72).map((t) => t.text)).toEqual(["*SL*", "TP", "*TP*"]);
  });

  it.each([
    ["a long's stop", "SL", 98, 2, 1, 100],
    ["a long's target", "TP", 111, 5, 1, 106],
    ["a short's stop", "SL", 102, 2, -1, 100],
    ["a short's target", "TP", 90, 4, -1, 94],
    ["a level without a gap: the last trade", "SL", 98, undefined, 1, 103],
  ] as const)("anchors the trailing band of %s", (_n, kind, price, gap, dir, anchor) => {
    expect(trailAnchor(kind, price, gap, dir, 103)).toBe(anchor);
  });

  // The tag column at x 2–76 (cell from 100, bars hugging it), the band's run at 86, its arrow
  // tip at 99; a long's stop at 99 (row 11) trailing 4 below the price, anchored on 103 (row 7).
  const band = { x0: 76, bx: 86, xe: 96, yT: 230, yP: 150, hw: 4 };
  const trailedStop: ForegroundOrder = {
    price: 99,
    qty: 0,
    kind: "SL",
    pending: false,
    trailing: true,
    trailGap: 4,
  };

  it("outlines the band from the tag up to the anchor row with an arrow into the book", () => {
    expect(bandOutline(band)).toEqual([
      [76, 234],
      [90, 234],
      [90, 154],
      [87, 154],
      [87, 158],
      [99, 150],
      [87, 142],
      [87, 146],
      [82, 146],
      [82, 226],
      [76, 226],
    ]);
    // The arrow style is a thin line with the same head.
    expect(bandOutline({ ...band, hw: 1 }).slice(0, 3)).toEqual([
      [76, 231],
      [87, 231],
      [87, 151],
    ]);
  });

  // The centre path is 10 + 80 + 13 = 103 px, run once a second.
  it.each([
    ["at the move, from the tag", 0, true, { x: 76, y: 230, fade: 1 }],
    ["half way, up the run", 500, true, { x: 86, y: 188.5, fade: 1 }],
    ["at the arrow after a second, half faded", 1000, true, { x: 99, y: 150, fade: 0.5 }],
    ["from the arrow when the band points against the push", 0, false, { x: 99, y: 150, fade: 1 }],
    ["over after 1.1 s", 1100, true, null],
    ["before any move", Infinity, true, null],
  ] as const)("runs the wave %s", (_n, elapsed, fromTag, at) => {
    const p = wavePoint(band, elapsed, fromTag);
    if (at === null) expect(p).toBeNull();
    else
      expect(p).toEqual({ x: at.x, y: expect.closeTo(at.y, 9), fade: expect.closeTo(at.fade, 9) });
  });

  it("draws a trailing stop's band and runs the wave from the registry's move", () => {
    const stopBand = (c: FgContext) => c.paths.find((p) => p.length === 11);
    const quiet = paint({ orders: [trailedStop], pulseAge: () => Infinity });
    expect(stopBand(quiet)).toEqual(bandOutline(band));
    expect(quiet.arcs).toEqual([]);
    expect(quiet.waving).toBe(false);
    expect(quiet.texts.find((t) => t.x === 72)?.text).toBe("*SL*");
    // Trailing tags are washed stronger.
    expect(quiet.rects.some((r) => r.x === 2 && r.fill === withAlpha(DARK.bear, 0.35))).toBe(true);

    const moved = paint({ orders: [trailedStop], pulseAge: (k) => (k === "SL" ? 500 : Infinity) });
    expect(moved.waving).toBe(true);
    expect(moved.clips).toBe(1);
    expect(moved.arcs.map((a) => [a.x, a.r, a.fill])).toEqual([
      [86, 26, withAlpha(DARK.hi, 0.08)],
      [86, 17, withAlpha(DARK.hi, 0.14)],
      [86, 9, withAlpha(DARK.hi, 0.28)],
    ]);
    const off = paint({
      orders: [trailedStop],
      pulseAge: () => 500,
      prefs: { ...PREFS, trailWave: false },
    });
    expect([off.arcs, off.waving]).toEqual([[], false]);
  });

  it("runs the wave when this ladder sees the level's price change, not at first sight", () => {
    const fg = new LadderForeground(new HitModel());
    expect(paint({ orders: [trailedStop], now: 0 }, fg).arcs).toEqual([]);
    const moved = paint({ orders: [{ ...trailedStop, price: 100 }], now: 40 }, fg);
    // Row 10's tag: the wave starts at its right edge.
    expect(moved.arcs[0]).toMatchObject({ x: 76, y: 210 });
    expect(paint({ orders: [{ ...trailedStop, price: 100 }], now: 1140 }, fg).waving).toBe(false);
  });

  it.each([
    // A short's stop above the view whose anchor is in view: pinned to the top row.
    ["pinned to the top row", { price: 112, trailGap: 4 }, -3, [[10, "\u25b2 *SL*"]]],
    ["not drawn once its anchor leaves the view too", { price: 130, trailGap: 5 }, -3, []],
    ["not pinned when it does not trail", { price: 112, trailing: false }, -3, []],
    // A long's stop below the view, anchored 5 above it.
    ["pinned to the bottom row", { price: 88, trailGap: 5 }, 3, [[19 * 20 + 10, "\u25bc *SL*"]]],
  ] as const)("a trailing tag outside the view is %s", (_n, stop, size, tags) => {
    const ctx = paint({ orders: [{ ...trailedStop, ...stop }], positionSize: size });
    expect(ctx.texts.filter((t) => t.x === 72).map((t) => [t.y, t.text])).toEqual(tags);
  });

  it.each([
    // Row r holds 110 − r; a label sits 3 px above its row's top edge.
    [
      "a buy at or below the best bid",
      102,
      103,
      [
        ["SL", 101],
        ["TP · 3R", 105],
      ],
    ],
    [
      "a sell above it",
      105,
      103,
      [
        ["SL", 106],
        ["TP · 3R", 102],
      ],
    ],
    [
      "a sell with no bid",
      100,
      null,
      [
        ["SL", 101],
        ["TP · 3R", 97],
      ],
    ],
  ] as const)("previews the stop and target of %s", (_n, hover, bid, lines) => {
    const ctx = paint({
      orders: [],
      entryPrice: null,
      hoverPrice: hover,
      bestBid: bid,
      previewSlDistance: () => 1,
    });
    const labels = ctx.texts.filter((t) => t.x === FRAME.w - 4).map((t) => [t.text, t.y]);
    expect(labels).toEqual(lines.map(([text, price]) => [text, (110 - price) * 20 + 0.5 - 3]));
  });

  it("previews nothing while dragging or without a distance", () => {
    const base = { orders: [], entryPrice: null, hoverPrice: 102, bestBid: 103 };
    const dragging = { kind: "SL", price: 99, target: 98, forbidden: false } as const;
    for (const over of [
      { previewSlDistance: () => 1, dragging },
      { previewSlDistance: () => null },
      { previewSlDistance: null },
    ]) {
      const ctx = paint({ ...base, ...over });
      expect(ctx.texts.filter((t) => t.x === FRAME.w - 4)).toEqual([]);
    }
  });

  it("tints the price column from the entry to the live price and redraws those prices", () => {
    const ctx = paint({});
    const tint = withAlpha(DARK.bull, 0.6);
    expect(ctx.rects.find((r) => r.fill === tint)).toEqual({
      x: 282,
      y: 7 * 20,
      w: 62,
      h: 4 * 20,
      fill: tint,
    });
    // The live price sits above the entry: its bar marks the top of its row.
    expect(ctx.rects.find((r) => r.fill === withAlpha(DARK.bull, 0.95) && r.h === 2)?.y).toBe(140);
    const redrawn = ctx.texts.filter((t) => t.x === 282 + 62 - 4).map((t) => t.text);
    expect(redrawn).toEqual(["103", "102", "101", "100"]);
    // A short in the same place is at a loss.
    expect(
      paint({ positionSize: -3 }).rects.some((r) => r.fill === withAlpha(DARK.bear, 0.6)),
    ).toBe(true);
  });

  it("shows the position's size on the entry row and brackets the risk and the reward", () => {
    const ctx = paint({});
    const entryText = (c: FgContext) =>
      c.texts.find((t) => t.x === 344 + 28 && t.y === 10 * 20 + 13.6)?.text;
    // Dollars by default: 3 coins at 100.
    expect(entryText(ctx)).toBe("300");
    expect(entryText(paint({ view: { ...VIEW, qtyUnit: "coin" } }))).toBe("3");
    expect(
      paint({ prefs: { ...PREFS, entrySize: false } }).texts.some((t) => t.text === "300"),
    ).toBe(false);
    const brackets = ctx.rects.filter((r) => r.w === 1.5).map((r) => [r.y, r.h, r.fill]);
    expect(brackets).toEqual([
      [10 * 20, 2 * 20, withAlpha(DARK.bear, 0.35)],
      [9 * 20, 2 * 20, withAlpha(DARK.bull, 0.35)],
    ]);
  });

  it("outlines a drag's target row and washes it when the target is refused", () => {
    const ctx = paint({ dragging: { kind: "SL", price: 99, target: 104, forbidden: true } });
    expect(ctx.rects.some((r) => r.y === 6 * 20 && r.fill === withAlpha(DARK.bear, 0.12))).toBe(
      true,
    );
    const label = ctx.texts.find((t) => t.text.startsWith("104.00"));
    expect(label).toMatchObject({ text: "104.00 · 1.00R → 4.00R", fill: DARK.bear, x: 338 });
  });
});

describe("where the ladder's cards stand", () => {
  // The depth cells' span and the price column's edge, as the ladder lays them out.
  it.each([
    [
      "a wide ladder: left of the tags, away from the rows by the prices where clicks trade",
      { cellLeft: 0, cellRight: 700 },
      "before",
    ],
    [
      "a narrow ladder: between the tags and the prices",
      { cellLeft: 60, cellRight: 320 },
      "beside",
    ],
    ["clusters push the tags right: left of the tags", { cellLeft: 400, cellRight: 600 }, "before"],
    ["a ladder narrower than a card: the wider gap", { cellLeft: 0, cellRight: 200 }, "beside"],
  ] as const)("%s", (_, cells, where) => {
    const frame = { ...cells, priceX: cells.cellRight };
    const box = toastLaneBox(frame);
    const [tl, tr] = [tagLeft(frame), tagRight(frame)];
    // Never over the tags a trader grabs, never over the prices.
    expect(box.left + box.width <= tl || box.left >= tr).toBe(true);
    expect(box.left).toBeGreaterThanOrEqual(0);
    expect(box.left + box.width).toBeLessThanOrEqual(frame.priceX);
    expect(box.left >= tr ? "beside" : "before").toBe(where);
    if (where === "beside" && frame.priceX - tr >= TOAST_LANE_FIT_W) {
      expect(box).toEqual({ left: tr, width: frame.priceX - tr });
    }
  });
});
