import { describe, expect, it } from "vitest";
import { drawGrid, type GridContext } from "./drawGrid";
import { fmtVol, priceDecimals, splitPriceText } from "./gridFormat";
import { LadderGrid, referenceLines, type GridInput, type WallRecord } from "./ladderGrid";
import { LadderModel, bucketIndex, groupLevels } from "../../market/book/model";
import { RecordingContext } from "./testing/recordingContext";
import { TradeList } from "../../market/book/tradeList";
import { ladderViewProps } from "./viewProps";
import { getPanelDefaults } from "../../prefs/panelSettings";
import { DARK } from "./testing/gridTheme";

const THEME = DARK;

function input(model: LadderModel, over: Partial<GridInput> = {}): GridInput {
  return {
    model,
    trades: new TradeList(),
    now: 1000,
    w: 400,
    h: 400,
    dpr: 1,
    tick: 1,
    multiplier: 10,
    centre: 105,
    storedCentre: null,
    view: ladderViewProps(getPanelDefaults("ladder"), getPanelDefaults("trade")),
    theme: THEME,
    fontMono: "JetBrains Mono",
    fontSize: 12,
    walls: [],
    volumeRules: [],
    reducedMotion: false,
    ...over,
  };
}

const rowAt = (frame: { rows: { priceText: string }[] }, text: string) => {
  const row = frame.rows.find((r) => r.priceText === text);
  if (!row) throw new Error(`no row ${text}`);
  return row as ReturnType<LadderGrid["build"]>["frame"]["rows"][number];
};

describe("ladder model", () => {
  it("a snapshot replaces both sides; a delta with 0 removes a level and sets the others", () => {
    const m = new LadderModel(() => 5000);
    m.applySnapshot({ symbol: "X", bids: [[99, 1]], asks: [[101, 2]], seq: 1, ts: 4000 });
    m.applySnapshot({ symbol: "X", bids: [[98, 3]], asks: [[102, 4]], seq: 2 });
    expect([...m.bids]).toEqual([[98, 3]]);
    expect([...m.asks]).toEqual([[102, 4]]);
    m.applyDelta({
      symbol: "X",
      bids: [
        [98, 0],
        [97, 5],
      ],
      asks: [[103, 1]],
    });
    expect([...m.bids]).toEqual([[97, 5]]);
    expect(m.bestAsk()).toBe(102);
    expect(m.bestBid()).toBe(97);
  });

  it("stamps seq and ts only when present; a ts ahead of the local clock gives negative latency", () => {
    const m = new LadderModel(() => 5000);
    m.applyDelta({ symbol: "X", bids: [], asks: [], seq: 7, ts: 4990 });
    expect([m.lastSeq, m.lastEventTs, m.lastLatencyMs]).toEqual([7, 4990, 10]);
    m.applyDelta({ symbol: "X", bids: [], asks: [] });
    expect([m.lastSeq, m.lastEventTs, m.lastLatencyMs]).toEqual([7, 4990, 10]);
    m.applyDelta({ symbol: "X", bids: [], asks: [], ts: 5020 });
    expect(m.lastLatencyMs).toBe(-20);
  });

  it("groups levels into floor buckets, highest first, inside an inclusive band", () => {
    expect(bucketIndex(107, 10)).toBe(10);
    expect(bucketIndex(0.3, 0.1)).toBe(3); // 0.3 / 0.1 is 2.9999999999999996
    const levels: [number, number][] = [
      [107, 1],
      [101, 2],
      [113, 3],
      [150, 9],
    ];
    expect(groupLevels(levels, 1, 10, [100, 120])).toEqual([
      { price: 110, qty: 3 },
      { price: 100, qty: 3 },
    ]);
    // A fractional multiplier is rounded: 2.6 rows of tick 1 are 3.
    expect(groupLevels([[5, 1]], 1, 2.6)).toEqual([{ price: 3, qty: 1 }]);
  });
});

describe("ladder grid rows", () => {
  it("with step 10, a bid at 107 is summed into row 100 while the best-bid wash lands on row 110", () => {
    const m = new LadderModel();
    m.applySnapshot({ symbol: "X", bids: [[107, 2]], asks: [[113, 1]], seq: 1 });
    const { frame } = new LadderGrid().build(input(m));
    const r100 = rowAt(frame, "100");
    const r110 = rowAt(frame, "110");
    expect(r100.qty?.text).toBe("200"); // 2 coins × the row's price
    expect(r100.priceHi).toEqual({ bid: false, ask: false });
    // The ask at 113 shares bucket 110 with nothing on the bid side: its size shows there, and
    // the row carries both best prices.
    expect(r110.qty?.text).toBe("110");
    expect(r110.priceHi).toEqual({ bid: true, ask: true });
    expect(frame.rows[0]?.y).toBe(0);
    expect(r110.y).toBe(20 * frame.rows.indexOf(r110));
  });

  it("a row holding both sides shows the bid; the painter splits a two-sided row bull over bear", () => {
    const m = new LadderModel();
    m.applySnapshot({ symbol: "X", bids: [[111, 1]], asks: [[112, 5]], seq: 1 });
    const { frame } = new LadderGrid().build(input(m));
    const r110 = rowAt(frame, "110");
    expect(r110.qty?.text).toBe("110");
    expect(r110.qty?.textColor).toBe(THEME.numBull);
    const ctx = new RecordingContext();
    drawGrid(ctx as unknown as GridContext, frame);
    const washes = ctx.rects.filter((r) => r.y >= r110.y && r.y < r110.y + 20 && r.w === 400);
    expect(washes).toContainEqual({ x: 0, y: r110.y, w: 400, h: 10, fill: "rgba(44,245,167,0.1)" });
    expect(washes).toContainEqual({
      x: 0,
      y: r110.y + 10,
      w: 400,
      h: 10,
      fill: "rgba(255,92,135,0.1)",
    });
  });

  it("marks the last trade on its nearest row and skips rows at or below zero", () => {
    const m = new LadderModel();
    m.applySnapshot({ symbol: "X", bids: [[4, 1]], asks: [[6, 1]], seq: 1 });
    m.addTrade(14);
    const { frame } = new LadderGrid().build(input(m, { centre: 5 }));
    expect(rowAt(frame, "10").tradeHere).toBe(true);
    expect(frame.rows.every((r) => Number(r.priceText) > 0)).toBe(true);
    expect(frame.rows.at(-1)?.priceText).toBe("10");
  });

  it("an empty book scales against one dollar; coin mode prints three decimals", () => {
    const m = new LadderModel();
    const view = { ...ladderViewProps(getPanelDefaults("ladder"), getPanelDefaults("trade")) };
    view.qtyUnit = "coin";
    m.applySnapshot({ symbol: "X", bids: [], asks: [], seq: 1 });
    const grid = new LadderGrid();
    grid.build(input(m, { view }));
    m.applySnapshot({ symbol: "X", bids: [[100, 0.5]], asks: [], seq: 2 });
    const r = rowAt(grid.build(input(m, { view })).frame, "100");
    expect(r.qty?.text).toBe("0.500");
    // The eased full-bar point grows from 1 dollar by 0.22 of the way to 4 × 50 dollars.
    expect(r.qty?.fillFrac).toBe(1);
  });

  it("flashes a traded row for 250 ms, not under reduced motion", () => {
    const m = new LadderModel();
    m.applySnapshot({ symbol: "X", bids: [[100, 1]], asks: [[120, 1]], seq: 1 });
    const trades = new TradeList();
    const grid = new LadderGrid();
    grid.build(input(m, { trades, now: 0 }));
    trades.push({ price: 104, qty: 1, isBuyerMaker: false, ts: 0 });
    let res = grid.build(input(m, { trades, now: 100 }));
    expect(rowAt(res.frame, "100").flash).toEqual({ rgb: "44,245,167", a: 0.35 });
    expect(res.animating).toBe(true);
    res = grid.build(input(m, { trades, now: 225 }));
    expect(rowAt(res.frame, "100").flash?.a).toBeCloseTo(0.175);
    res = grid.build(input(m, { trades, now: 350 }));
    expect(rowAt(res.frame, "100").flash).toBeUndefined();
    expect(res.animating).toBe(false);

    trades.push({ price: 104, qty: 1, isBuyerMaker: true, ts: 0 });
    res = grid.build(input(m, { trades, now: 400, reducedMotion: true }));
    expect(rowAt(res.frame, "100").flash).toBeUndefined();
  });

  it("draws only verified walls, with lifetime, eating rate and time left", () => {
    const m = new LadderModel();
    m.applySnapshot({
      symbol: "X",
      bids: [
        [100, 2000],
        [80, 20],
      ],
      asks: [[150, 3000]],
      seq: 1,
    });
    const wall = (over: Partial<WallRecord>): WallRecord => ({
      side: "bid",
      price: 100,
      value_usd: 200_000,
      lifetime_sec: 90,
      zscore: 4,
      ...over,
    });
    const trades = new TradeList();
    const grid = new LadderGrid();
    const cases: [string, WallRecord, boolean][] = [
      ["verified", wall({}), true],
      ["seen on Bybit, the book shown", wall({ venue: "bybit" }), true],
      ["younger than 45 s", wall({ lifetime_sec: 30 }), false],
      ["pulled below 40 %", wall({ value_usd: 600_000 }), false],
      ["below 25 × its price", wall({ price: 80, value_usd: 3000 }), false],
    ];
    for (const [name, w, drawn] of cases) {
      const { frame } = grid.build(input(m, { walls: [w], trades, centre: 100 }));
      const row = rowAt(frame, String(Math.floor(w.price / 10) * 10));
      expect(row.wallAge !== null, name).toBe(drawn);
    }
    trades.push({ price: 100, qty: 200, isBuyerMaker: true, ts: 1000 });
    const { frame } = grid.build(input(m, { walls: [wall({})], trades, centre: 100 }));
    // 20 000 dollars in a 20 s window: 1 000 dollars a second against 200 000 resting.
    expect(rowAt(frame, "100").wallAge).toBe("1m · -$1.0k/s ETA 3m");
  });

  it("draws no reference lines when more than 251 would be in view", () => {
    expect(referenceLines(10, 100, 50, 1).map((l) => l.label)).toEqual([
      "50",
      "60",
      "70",
      "80",
      "90",
      "100",
    ]);
    expect(referenceLines(0.1, 100, 50, 1)).toEqual([]);
    expect(referenceLines(0.25, 101, 100, 0.5)[3]).toEqual({ y: 10, label: "100.75" });
  });

  it("fades the rows beyond the hide-beyond distance", () => {
    const m = new LadderModel();
    m.applySnapshot({ symbol: "X", bids: [[99, 1]], asks: [[101, 1]], seq: 1 });
    const view = { ...ladderViewProps(getPanelDefaults("ladder"), getPanelDefaults("trade")) };
    view.hideBeyondPct = 5;
    const { frame } = new LadderGrid().build(
      input(m, { view, tick: 1, multiplier: 1, centre: 100 }),
    );
    // top = 110; 5 % of 100 is 5: faded above 105 and below 95.
    expect([frame.fadeHiY, frame.fadeLoY]).toEqual([100, 300]);
  });
});

describe("grid painter", () => {
  it("draws a price in three runs ending 4 px inside the price column", () => {
    const m = new LadderModel();
    m.applySnapshot({ symbol: "X", bids: [[100.5, 1]], asks: [[101, 1]], seq: 1 });
    const { frame } = new LadderGrid().build(
      input(m, { tick: 0.01, multiplier: 50, centre: 100.5 }),
    );
    const row = rowAt(frame, "100.50");
    const ctx = new RecordingContext();
    drawGrid(ctx as unknown as GridContext, frame);
    const runs = ctx
      .textsInRow(row.y)
      .filter((t) => t.x > frame.priceX)
      .map((t) => [t.text, t.fill]);
    expect(runs).toEqual([
      ["0", THEME.low],
      [".5", THEME.mid],
      ["100", THEME.hi],
    ]);
    expect(ctx.textsInRow(row.y).find((t) => t.text === "0")?.x).toBe(frame.priceX + 62 - 4);
  });

  it.each([
    ["fill", "gradient", 1, 18],
    ["bar", "solid", 6, 8],
  ] as const)("paints a depth cell in the %s style", (style, kind, top, height) => {
    const m = new LadderModel();
    m.applySnapshot({ symbol: "X", bids: [[100, 1]], asks: [[110, 3]], seq: 1 });
    const view = { ...ladderViewProps(getPanelDefaults("ladder"), getPanelDefaults("trade")) };
    view.volumeStyle = style;
    const { frame } = new LadderGrid().build(input(m, { view }));
    const row = rowAt(frame, "100");
    const ctx = new RecordingContext();
    drawGrid(ctx as unknown as GridContext, frame);
    const cell = ctx.rects.filter(
      (r) =>
        r.y > row.y - 1 &&
        r.y < row.y + 20 &&
        r.x + r.w === frame.cellRight &&
        r.w < frame.cellW + 1,
    );
    expect(cell).toHaveLength(1);
    expect(cell[0]!.fill === "gradient" ? "gradient" : "solid").toBe(kind);
    expect([cell[0]!.y - row.y, cell[0]!.h]).toEqual([top, height]);
  });

  it("makes one gradient per colour and width, and measures each text once per frame", () => {
    const m = new LadderModel();
    m.applySnapshot({
      symbol: "X",
      bids: Array.from({ length: 10 }, (_, i) => [90 - i * 10, 1] as [number, number]),
      asks: [],
      seq: 1,
    });
    const { frame } = new LadderGrid().build(input(m, { centre: 60 }));
    const ctx = new RecordingContext();
    drawGrid(ctx as unknown as GridContext, frame);
    const keys = new Set(
      frame.rows
        .filter((r) => r.qty)
        .map((r) => `${r.qty?.fillColor}|${Math.round((r.qty?.fillFrac ?? 0) * frame.cellW)}`),
    );
    expect(ctx.gradients.length).toBeLessThanOrEqual(keys.size);
    expect(new Set(ctx.measured).size).toBe(ctx.measured.length);
  });
});

describe("grid texts", () => {
  it.each([
    [12_345_678, "12.3M"],
    [1_234_567, "1.23M"],
    [12_345, "12k"],
    [1234, "1.2k"],
    [12.34, "12.3"],
    [0.254, "0.25"],
  ])("fmtVol(%d) = %s", (v, text) => expect(fmtVol(v)).toBe(text));

  it.each([
    [1e-7, 7],
    [0.25, 2],
    [5, 0],
    [1, 0],
    [0, 0],
    [NaN, 0],
  ])("priceDecimals(%d) = %d", (tick, d) => expect(priceDecimals(tick)).toBe(d));

  it.each([
    ["100.50", ["100", ".5", "0"]],
    ["100.00", ["100", "", ".00"]],
    ["100", ["100", "", ""]],
    ["0.0012300", ["0", ".00123", "00"]],
  ])("splits %s", (text, runs) => expect(splitPriceText(text)).toEqual(runs));
});

describe("grid footprint", () => {
  const book = () => {
    const m = new LadderModel();
    m.applySnapshot({ symbol: "BTCUSDT", bids: [[99, 1]], asks: [[101, 1]], seq: 1 });
    return m;
  };
  const slice = (bins: Record<string, [number, number]>) => ({
    bucket_start: 0,
    bin_size: 1,
    clusters: Object.fromEntries(
      Object.entries(bins).map(([k, [buy_vol, sell_vol]]) => [k, { buy_vol, sell_vol }]),
    ),
  });
  const footprintDebug = {
    symbol: "BTCUSDT",
    debug: {
      rx: 3,
      lastSymbol: "ETHUSDT",
      lastBins: 2,
      lastErr: "",
      applied: 1,
      seenSymbols: new Set(["ETHUSDT"]),
    },
  };
  const view = ladderViewProps(getPanelDefaults("ladder"), getPanelDefaults("trade"));
  const at100 = { multiplier: 1, centre: 100, footprintDebug };

  it.each([
    ["no slices yet", view, [], "cl 0c rx3/1 ETHUSDT:2 feed:[ETHUSDT]\u2260BTCUSDT"],
    [
      "slices with nothing in view",
      view,
      [slice({ "5000": [1, 1] })],
      "cl 1c rx3/1 ETHUSDT:2 feed:[ETHUSDT]\u2260BTCUSDT",
    ],
    ["volume in view", view, [slice({ "100": [1, 1] })], null],
    ["the footprint switched off", { ...view, showClusters: false }, [], null],
  ])("diagnostic line: %s", (_name, v, clusters, text) => {
    const { frame } = new LadderGrid().build(input(book(), { ...at100, view: v, clusters }));
    expect(frame.clDiag).toBe(text);
    const ctx = new RecordingContext();
    drawGrid(ctx as unknown as GridContext, frame);
    const drawn = ctx.texts.filter((t) => t.x === 2 && t.y === 9).map((t) => t.text);
    expect(drawn).toEqual(text === null ? [] : [text]);
  });

  it("outlines the cells a volume filter matches, valued at the stored centre", () => {
    const rule = { id: "r", mode: "abs", value: 300, bg: "#ff00aa", fg: "#fff" } as const;
    const { frame } = new LadderGrid().build(
      input(book(), {
        ...at100,
        storedCentre: 100,
        volumeRules: [rule],
        clusters: [slice({ "100": [3, 1], "101": [1, 1] })],
      }),
    );
    const ctx = new RecordingContext();
    drawGrid(ctx as unknown as GridContext, frame);
    const outlined = ctx.outlines.filter((o) => o.stroke === "#ff00aa");
    // Row 100 is index 10: only its $400 cell reaches the rule, not the $200 one at 101.
    expect(outlined).toEqual([{ x: 1.5, y: 201.5, w: frame.colW - 3, h: 17, stroke: "#ff00aa" }]);
  });
});
