// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "../shared/ipc";
import type { FakeHandlers, InstalledFakeIpc } from "../shared/ipcFake";
import type { SymbolFilters } from "../shared/symbols";
import type { TradeModeValue } from "../prefs/tradeMode";
import { peekMarketOrderPrice, takeMarketOrderPrice } from "./marketReference";
import { OrderActions, windowOrderActionDeps, type OrderActionDeps } from "./orderActions";
import { ProtectiveEdits } from "./protectiveEdits";
import { lastOrderBreakdown, resetOrderLatency } from "./orderLatency";
import { recordEntryOpen } from "./position/positionRisk";
import { DEFAULT_SL_BASIS } from "./riskSettings";
import type { SymbolTradingSession } from "./session/symbolSession";
import { paperFixture, type PaperFixture } from "./testing/paperFixture";
import { fakeTradingCore, startedSession, TEST_FILTERS } from "./testing/sessionFixture";

vi.mock("./position/positionRisk", () => ({ recordEntryOpen: vi.fn() }));
vi.mock("../services/soundPlayback", () => ({
  playEvent: vi.fn(),
  playFillSound: vi.fn(),
  playRejectSound: vi.fn(),
  playRiskGateSound: vi.fn(),
  playOrderSound: vi.fn(),
}));

const FILTERS = TEST_FILTERS;

let fake: InstalledFakeIpc;
let filters: SymbolFilters | null;
let venue: string;
let mode: TradeModeValue;
let paper: PaperFixture;
let answers: boolean[];
let asked: unknown[];
let session: SymbolTradingSession;
let actions: OrderActions;

const windowSettings = {
  confirmMarket: true,
  confirmFlatten: true,
  tpRMultiples: [1, 2, 3],
  previewRR: 2,
  autoBeAtR: 0,
  autoTrailStepR: 0,
};

function start(handlers: FakeHandlers = {}, over: Partial<OrderActionDeps> = {}) {
  fake = fakeTradingCore({
    place_order: () => ({ orderId: "ht-1", slStatus: "pending_fill", signMs: 1, restMs: 4 }),
    cancel_order: () => null,
    ...handlers,
  });
  const deps: OrderActionDeps = {
    settings: () => windowSettings,
    confirm: (opts) => {
      asked.push(opts);
      return Promise.resolve(answers.shift() ?? true);
    },
    invoke,
    slBasis: () => ({ ...DEFAULT_SL_BASIS, mode: "pctPrice", value: 1 }),
    riskTab: () => "manual",
    previewSlDistance: () => null,
    monotonic: () => 0,
    now: () => 5000,
    ...over,
  };
  session = startedSession({
    mode: () => mode,
    feedVenue: () => venue,
    filters: () => filters,
    paper: paper.account,
  });
  const edits = new ProtectiveEdits(session, {
    settings: deps.settings,
    slBasis: deps.slBasis,
    prompt: () => Promise.resolve(null),
    confirm: deps.confirm,
    invoke,
  });
  actions = new OrderActions(session, edits, deps);
}

const sent = (name: string) =>
  fake.calls.filter((c) => c.command === name).map((c) => c.args as Record<string, unknown>);
const notes = () => session.notif.getItems().map((n) => [n.kind, n.title, n.detail]);
const book = (bids: [number, number][], asks: [number, number][]) =>
  fake.emit("bookSnapshot", { symbol: "BTCUSDT", venue, bids, asks });
const position = async (size: number, entry = 100) => {
  fake.emit("positionUpdate", { symbol: "BTCUSDT", size, entry, unrealizedPnl: 0 });
  await vi.advanceTimersByTimeAsync(0);
};

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  filters = FILTERS;
  venue = "binance";
  mode = "real";
  paper = paperFixture("real");
  answers = [];
  asked = [];
  takeMarketOrderPrice("BTCUSDT");
  resetOrderLatency();
  vi.mocked(recordEntryOpen).mockClear();
});
afterEach(() => {
  session.end();
  vi.runOnlyPendingTimers();
  fake.uninstall();
  vi.useRealTimers();
});

describe("placing an entry", () => {
  it("sends a ladder limit click with its stop and R ladder, and shows one PENDING row", async () => {
    start();
    await actions.handleOrderClick("BUY", 100, false, false);
    const [args] = sent("place_order");
    // 1 % stop below 100; the targets at the settings' R multiples [1, 2, 3].
    expect(args).toEqual({
      venue: "binance",
      symbol: "BTCUSDT",
      side: "BUY",
      orderType: "LIMIT",
      price: 100,
      qty: 0.01,
      sl: 99,
      tp: null,
      tps: [
        { price: expect.closeTo(101, 9), qty: 0.003 },
        { price: expect.closeTo(102, 9), qty: 0.003 },
        { price: expect.closeTo(103, 9), qty: 0.004 },
      ],
      qtyStep: 0.001,
      priceTick: 0.1,
      currentPositionUsd: 0,
    });
    const st = session.getState();
    expect(st.openOrders).toEqual([
      expect.objectContaining({ orderId: "ht-1", type: "LIMIT", price: 100, qty: 0.01 }),
    ]);
    expect(st.openOrders[0]?.status).toBe("PENDING");
    expect(st.activeSl).toBe(99);
    expect(st.activeTp).toBeCloseTo(101, 9);
    expect(session.activeTpLegs).toHaveLength(3);
    expect(lastOrderBreakdown()).toEqual({ signMs: 1, restMs: 4 });
  });

  it.each([
    ["STOP_MARKET", true, 1],
    ["MARKET", false, 0],
  ] as const)("gives a %s entry %i resting row", async (type, isStop, rows) => {
    start();
    book([[99.9, 1]], [[100.1, 1]]);
    const placed =
      type === "MARKET"
        ? actions.handleOrderClick("SELL", 101, false, true)
        : actions.handleOrderClick("SELL", 95, isStop, false);
    await placed;
    const [args] = sent("place_order");
    expect(args?.orderType).toBe(type);
    expect(session.getState().openOrders).toHaveLength(rows);
    if (type === "STOP_MARKET") {
      expect(session.getState().openOrders[0]?.price).toBe(95);
      expect(args).toMatchObject({ price: 95, markPrice: 99.9 });
      expect(args?.refPrice).toBeUndefined();
    } else {
      // The mid of the book, sent as the reference the bracket was worked out from.
      expect(args).toMatchObject({ price: null, markPrice: 99.9, refPrice: 100 });
    }
  });

  it.each([
    ["real", "REAL account · 0.015 BTCUSDT ≈ $1.50 at the current book."],
    ["virtual", "PAPER account · 0.015 BTCUSDT ≈ $1.50 at the current book."],
  ] as const)(
    "asks before a %s market order, naming account and notional, with the send button focused; sends nothing when refused",
    async (m, message) => {
      mode = m;
      paper.setMode(m);
      start();
      answers = [false];
      await actions.placeAtPrice("BUY", 100, "MARKET", 0.0159);
      expect(asked).toEqual([
        {
          title: "Market BUY — send it?",
          message,
          confirmLabel: "BUY market",
          tone: "danger",
          focusConfirm: true,
        },
      ]);
      expect(sent("place_order")).toEqual([]);
      expect(notes()).toEqual([]);
      expect(peekMarketOrderPrice("BTCUSDT")).toBeNull();
    },
  );

  it("places a market click on an empty book at the clicked price and notes its entry basis", async () => {
    start();
    await actions.handleOrderClick("BUY", 100, false, true);
    expect(sent("place_order")[0]).toMatchObject({ markPrice: 100, refPrice: 100, sl: 99 });
    expect(peekMarketOrderPrice("BTCUSDT")).toMatchObject({
      price: 100,
      isEntry: true,
      fromFlat: true,
    });
    expect(vi.mocked(recordEntryOpen).mock.calls).toEqual([["BTCUSDT", 0.01, 100, 99, 5000, true]]);
  });

  it("records a market order against the position as no entry and writes no basis", async () => {
    start();
    await position(0.5);
    await actions.placeAtPrice("SELL", 100, "MARKET", 0.2, { skipConfirm: true });
    expect(asked).toEqual([]);
    expect(sent("place_order")[0]).toMatchObject({ currentPositionUsd: 50 });
    expect(peekMarketOrderPrice("BTCUSDT")).toMatchObject({ isEntry: false, fromFlat: false });
    expect(recordEntryOpen).not.toHaveBeenCalled();
  });

  it("takes the override's levels over the draft's, null included; an accepted order spends the draft's", async () => {
    start();
    session.setDraft({ sl: 98, tp: 104 });
    await actions.placeAtPrice("BUY", 100, "LIMIT", 1, { sl: null, tp: 105 });
    session.setDraft({ sl: 98, tp: 104 });
    await actions.placeAtPrice("BUY", 100, "LIMIT", 1);
    await actions.placeAtPrice("BUY", 100, "LIMIT", 1);
    const [first, second, third] = sent("place_order");
    // No stop given: the default basis puts one at 1 %; a single take profit, no ladder.
    expect(first).toMatchObject({ sl: 99, tp: 105 });
    expect(first?.tps).toBeUndefined();
    expect(second).toMatchObject({ sl: 98, tp: 104 });
    expect(third).toMatchObject({ sl: 99, tp: null });
    expect(third?.tps).toHaveLength(3);
  });

  // Settings → Trading: a 1 % stop and targets at 1R/2R/3R (the target R of 3 does not rescale
  // them). Whatever protected an earlier trade never reaches the next entry.
  it.each([
    ["a stop dragged on the last trade", () => session.paintProtection(99.5, [])],
    ["a break-even stop of the last trade", () => session.paintProtection(100, [])],
    ["a target dragged on the last trade", () => session.setDraft({ tp: 100.4 })],
  ])("a new entry after %s takes the settings' stop and targets", async (_name, left) => {
    const settings = () => ({ ...windowSettings, previewRR: 3 });
    start({}, { settings });
    await actions.placeAtPrice("BUY", 100, "LIMIT", 0.03);
    await position(0.03, 100);
    left();
    await position(0);
    await actions.placeAtPrice("BUY", 200, "LIMIT", 0.03);
    const [first, second] = sent("place_order");
    for (const [args, entry] of [
      [first, 100],
      [second, 200],
    ] as const) {
      expect(args?.sl).toBeCloseTo(entry * 0.99, 9);
      expect(args?.tp).toBeNull();
      expect((args?.tps as { price: number }[]).map((l) => l.price)).toEqual([
        expect.closeTo(entry * 1.01, 9),
        expect.closeTo(entry * 1.02, 9),
        expect.closeTo(entry * 1.03, 9),
      ]);
    }
  });

  // A market add sends no reference price: the core moves a stop by the fill's slippage, which is
  // right for a stop worked out from the price sent and wrong for the stop already resting.
  it.each(["LIMIT", "MARKET"] as const)(
    "a %s add in the position's direction keeps the position's stop where it rests",
    async (type) => {
      start();
      await position(0.03, 100);
      session.paintProtection(99.5, []);
      await actions.placeAtPrice("BUY", 101, type, 0.01, { skipConfirm: true });
      const [args] = sent("place_order");
      expect(args?.sl).toBe(99.5);
      expect(args?.refPrice).toBeUndefined();
    },
  );

  it.each(["LIMIT", "STOP_MARKET"] as const)(
    "a %s entry resting beside a position leaves the position's stop and targets shown",
    async (type) => {
      start();
      await position(0.03, 100);
      const legs = [
        { price: 101, qty: 0.01 },
        { price: 102, qty: 0.02 },
      ];
      session.paintProtection(99.5, legs);
      await actions.placeAtPrice("BUY", 98, type, 0.01);
      const st = session.getState();
      expect([st.activeSl, st.activeTp, session.activeTpLegs]).toEqual([99.5, 101, legs]);
      expect(st.openOrders.some((o) => o.type === type && o.price === 98)).toBe(true);
    },
  );

  it.each([
    [
      "without the symbol's filters",
      null,
      () => ({ orderId: "x", slStatus: "none" }),
      ["reject", "Order rejected", "symbol filters not loaded yet"],
    ],
    [
      "when the exchange refuses it",
      FILTERS,
      () => {
        throw "binance: -2019 Margin is insufficient.";
      },
      ["reject", "Order rejected", "binance: -2019 Margin is insufficient."],
    ],
    [
      "when the stop was refused and the core closed the position",
      FILTERS,
      () => ({ orderId: "ht-9", slStatus: "failed_position_flattened" }),
      ["reject", "Stop not placed", "position closed automatically"],
    ],
  ])("leaves no row and no levels %s", async (_, f, reply, note) => {
    filters = f;
    start({ place_order: reply });
    await actions.placeAtPrice("BUY", 100, "MARKET", 1, { skipConfirm: true });
    expect(sent("place_order")).toHaveLength(f === null ? 0 : 1);
    expect(notes()).toEqual([note]);
    const st = session.getState();
    expect([st.openOrders, st.activeSl, st.activeTp]).toEqual([[], null, null]);
    expect(recordEntryOpen).not.toHaveBeenCalled();
  });
});

describe("the size every click sends", () => {
  it.each([
    [
      "floors to 0",
      { minQty: 0.001, minNotionalUsd: 0.5 },
      0.0004,
      "0 is below the minimum order of 0.005 for BTCUSDT",
    ],
    [
      "is below the minimum quantity",
      { minQty: 0.01, minNotionalUsd: 0.5 },
      0.004,
      "0.004 is below the minimum order of 0.01 for BTCUSDT",
    ],
    [
      "is below the minimum notional",
      { minQty: 0.001, minNotionalUsd: 5 },
      0.0499,
      "0.049 is below the minimum order of 0.05 for BTCUSDT",
    ],
  ])("refuses an order that %s and sends nothing", async (_, minimums, qty, text) => {
    filters = { ...FILTERS, ...minimums };
    start();
    for (const type of ["LIMIT", "MARKET", "STOP_MARKET"] as const) {
      await actions.placeAtPrice("BUY", 100, type, qty);
    }
    expect(sent("place_order")).toEqual([]);
    // Refused before the market order's question.
    expect(asked).toEqual([]);
    expect(notes()).toEqual(Array(3).fill(["reject", "Order rejected", text]));
  });

  it("sends an order exactly at the minimum notional", async () => {
    filters = { ...FILTERS, minQty: 0.001, minNotionalUsd: 5 };
    start();
    await actions.placeAtPrice("BUY", 100, "LIMIT", 0.05);
    expect(sent("place_order")).toEqual([expect.objectContaining({ qty: 0.05 })]);
  });

  it("sizes a risk-tab click from the stop it will carry: $50 over 0.5 % at 100 is 100 coins", async () => {
    start(
      {},
      {
        riskTab: windowOrderActionDeps.riskTab,
        previewSlDistance: windowOrderActionDeps.previewSlDistance,
        slBasis: () => ({ mode: "pctPrice", value: 0.5 }),
      },
    );
    book([[100, 1]], [[100.1, 1]]);
    session.setRiskCalc({ tab: "risk", unit: "usd", value: 50 });
    expect(session.getState().autoQty).toBeCloseTo(100, 9);
    expect(session.getState().draft.qty).toBeCloseTo(100, 9);
    await actions.handleOrderClick("BUY", 100, false, false);
    const [args] = sent("place_order");
    expect(args).toMatchObject({ qty: 100, sl: 99.5, price: 100 });
    // Back to the size tab: the draft keeps the quantity it was given.
    session.setRiskCalc({ tab: "manual" });
    expect(session.getState().draft.qty).toBeCloseTo(100, 9);
    expect(JSON.parse(localStorage.getItem("ht.riskCalc") ?? "null")).toMatchObject({
      tab: "manual",
      value: 50,
    });
  });
});

describe("order actions", () => {
  const row = { orderId: "ht-1", side: "BUY" as const, qty: 0.01, price: 100 };

  async function resting() {
    await actions.placeAtPrice("BUY", 100, "LIMIT", 0.01, { sl: null, tp: null, tps: [] });
    fake.calls.length = 0;
  }

  it("amends a Binance limit order in place and ignores a move within half a tick", async () => {
    start({ modify_limit: () => null });
    await resting();
    await actions.handleModifyLimit(row, 100.04);
    expect(sent("modify_limit")).toEqual([]);
    await actions.handleModifyLimit(row, 99.5);
    expect(sent("modify_limit")).toEqual([
      {
        venue: "binance",
        symbol: "BTCUSDT",
        orderId: "ht-1",
        side: "BUY",
        qty: 0.01,
        newPrice: 99.5,
        oldPrice: 100,
        priceTick: 0.1,
        qtyStep: 0.001,
      },
    ]);
    expect(session.getState().openOrders.map((o) => o.price)).toEqual([99.5]);
  });

  it("moves an order elsewhere by cancel and a fresh limit entry", async () => {
    venue = "bybit";
    start({ place_order: () => ({ orderId: "ht-2", slStatus: "none" }) });
    await resting();
    await actions.handleModifyLimit({ ...row, orderId: "ht-2" }, 99);
    expect(sent("cancel_order")).toEqual([{ venue: "bybit", symbol: "BTCUSDT", orderId: "ht-2" }]);
    expect(sent("place_order")[0]).toMatchObject({ orderType: "LIMIT", price: 99, qty: 0.01 });
    expect(session.getState().openOrders.map((o) => [o.orderId, o.price])).toEqual([["ht-2", 99]]);
  });

  it.each([
    [
      "binance: -2013 Order does not exist.",
      [],
      [
        "warn",
        "Order is already gone",
        "It was filled or cancelled on the exchange — nothing was moved.",
      ],
    ],
    [
      "network: timed out",
      [100],
      ["reject", "Could not move the limit order", "network: timed out"],
    ],
  ])("handles a failed move: %s", async (error, prices, note) => {
    start({
      modify_limit: () => {
        throw error;
      },
    });
    await resting();
    await actions.handleModifyLimit(row, 101);
    expect(sent("place_order")).toEqual([]);
    expect(session.getState().openOrders.map((o) => o.price)).toEqual(prices);
    expect(notes()).toEqual([note]);
  });

  it("cancels every row within half a tick of a level", async () => {
    start({ place_order: (a) => ({ orderId: `ht-${String(a.price)}`, slStatus: "none" }) });
    for (const p of [100, 100.04, 100.1]) {
      await actions.placeAtPrice("BUY", p, "LIMIT", 1, { sl: null, tp: null });
    }
    actions.handleCancelLevel(100.02);
    await vi.advanceTimersByTimeAsync(0);
    expect(sent("cancel_order").map((a) => a.orderId)).toEqual(["ht-100", "ht-100.04"]);
  });

  it("removes the position's stop at its level through a confirmed edit, by its venue id", async () => {
    start();
    await position(1);
    fake.emit("algoOrdersUpdate", {
      symbol: "BTCUSDT",
      orders: [
        { clientAlgoId: "ht-s", orderType: "STOP_MARKET", side: "SELL", triggerPrice: 99 },
        { clientAlgoId: "ht-t", orderType: "TAKE_PROFIT_MARKET", side: "SELL", triggerPrice: 105 },
      ],
    });
    answers = [false, true];
    actions.handleCancelLevel(99);
    await vi.advanceTimersByTimeAsync(0);
    expect(asked).toEqual([
      {
        title: "Remove the BTCUSDT stop-loss at 99.0?",
        message: "The position stays open without a stop.",
        confirmLabel: "Remove stop",
        tone: "danger",
      },
    ]);
    expect(sent("cancel_order")).toEqual([]);

    actions.handleCancelLevel(99);
    await vi.advanceTimersByTimeAsync(0);
    expect(sent("cancel_order")).toEqual([
      { venue: "binance", symbol: "BTCUSDT", orderId: "ht-s" },
    ]);
    expect(session.getState().activeSl).toBeNull();
    expect(session.getState().openOrders.map((o) => o.orderId)).toEqual(["ht-t:tp"]);
    expect(notes()).toEqual([["fill", "Stop removed", "BTCUSDT · 99.0"]]);
    // The exchange's truth is read back once the edit settled.
    expect(sent("watch_position")).toEqual([{ symbol: "BTCUSDT" }]);
  });

  it.each([
    [
      "a level",
      "cancel_order",
      "Could not cancel the order",
      (a: OrderActions) => a.handleCancelLevel(100),
    ],
    ["cancel all", "cancel_all", "Could not cancel the orders", (a: OrderActions) => a.cancelAll()],
    [
      "flatten",
      "flatten",
      "Could not close the position",
      (a: OrderActions) => a.flatten({ skipConfirm: true }),
    ],
    [
      "a partial close",
      "close_partial",
      "Could not close part of the position",
      (a: OrderActions) => a.closePartial(0.5),
    ],
  ])("shows the core's refusal of %s in the panel's lane", async (_name, command, title, act) => {
    start({
      place_order: () => ({ orderId: "ht-1", slStatus: "none" }),
      [command]: () => {
        throw "binance -2011: Unknown order sent.";
      },
    });
    if (command === "cancel_order") {
      await actions.placeAtPrice("BUY", 100, "LIMIT", 1, { sl: null, tp: null });
    }
    await act(actions);
    await vi.advanceTimersByTimeAsync(0);
    expect(notes()).toContainEqual(["reject", title, "binance -2011: Unknown order sent."]);
  });

  it.each([
    [undefined, 0, true],
    [undefined, 1, false],
    [true, 1, false],
    [false, 1, true],
  ])(
    "cancels all with keepProtection %s and position %i: includeProtective %s",
    async (keep, size, include) => {
      start({ cancel_all: () => null });
      if (size !== 0) await position(size);
      await actions.cancelAll(keep === undefined ? undefined : { keepProtection: keep });
      expect(sent("cancel_all")).toEqual([
        { venue: "binance", symbol: "BTCUSDT", includeProtective: include },
      ]);
    },
  );

  it("confirms a flatten of a shown position and sends nothing when refused", async () => {
    start({ flatten: () => null });
    await position(-1);
    answers = [false, true];
    await actions.flatten();
    expect(sent("flatten")).toEqual([]);
    await actions.flatten();
    expect(asked).toEqual([
      {
        title: "Close the BTCUSDT position?",
        message: "Flattens at market.",
        confirmLabel: "Close position",
        tone: "danger",
      },
      expect.anything(),
    ]);
    expect(sent("flatten")).toEqual([{ venue: "binance", symbol: "BTCUSDT" }]);
  });

  it("closes part of the position with the lot step, 0.001 when unknown", async () => {
    filters = null;
    start({ close_partial: () => null });
    await actions.closePartial(0.5);
    expect(sent("close_partial")).toEqual([
      { venue: "binance", symbol: "BTCUSDT", fraction: 0.5, qtyStep: 0.001 },
    ]);
  });

  it("sets the leverage at the feed venue directly and shows the venue's answer", async () => {
    venue = "okx";
    start({
      set_leverage: (a) => {
        if (a.leverage === 200) throw "okx: 59102 Leverage exceeds the maximum";
        return 25;
      },
    });
    await actions.handleSetLeverage(30);
    expect(session.getState().leverage).toBe(25);
    await actions.handleSetLeverage(200);
    expect(sent("set_leverage").slice(-2)).toEqual([
      { symbol: "BTCUSDT", leverage: 30, venue: "okx" },
      { symbol: "BTCUSDT", leverage: 200, venue: "okx" },
    ]);
    expect(notes()).toEqual([
      ["reject", "Could not change leverage", "okx: 59102 Leverage exceeds the maximum"],
    ]);
  });

  it("routes paper orders to the paper account, away from the core", async () => {
    mode = "virtual";
    paper.setMode("virtual");
    start();
    await actions.placeAtPrice("BUY", 100, "LIMIT", 1);
    expect(sent("place_order")).toEqual([]);
    expect(notes().filter((n) => n[0] === "reject")).toEqual([]);
    expect(paper.account.ordersFor("BTCUSDT")).toMatchObject([
      { side: "BUY", type: "LIMIT", price: 100, status: "PENDING" },
    ]);
    expect(session.getState().openOrders.map((o) => [o.type, o.price, o.status])).toContainEqual([
      "LIMIT",
      100,
      "PENDING",
    ]);
  });
});
