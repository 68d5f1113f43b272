// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, listen } from "../../shared/ipc";
import { installFakeIpc, type FakeHandlers, type InstalledFakeIpc } from "../../shared/ipcFake";
import type { TradeModeValue } from "../../prefs/tradeMode";
import { recordMarketOrderPrice } from "../marketReference";
import { bookFeedFor } from "../../market/book/bookFeed";
import {
  lastFeedHop,
  resetFeedLatencyBudget,
  subscribeFeedLatencyBudget,
} from "../../market/feedHealth/feedHealth";
import type { FrameScheduler } from "./feedBatcher";
import {
  DEFERRED_UNSUBSCRIBE_MS,
  SymbolTradingSession,
  type SessionDeps,
  type SessionOptions,
} from "./symbolSession";
import { DEFAULT_RISK_CALC } from "../riskCalc";
import { VenueJournalPoster } from "../journal/venueJournal";
import { paperFixture, type PaperFixture } from "../testing/paperFixture";

const sounds = vi.hoisted(() => ({
  playEvent: vi.fn(),
  playFillSound: vi.fn(),
  playRejectSound: vi.fn(),
  playRiskGateSound: vi.fn(),
  playOrderSound: vi.fn(),
}));
vi.mock("../../services/soundPlayback", () => sounds);

let fake: InstalledFakeIpc;
let mode: TradeModeValue;
let venues: Record<string, string>;
let keys: boolean;
let paper: PaperFixture;
const frameQueue: (() => void)[] = [];
const frames: FrameScheduler = {
  request: (cb) => frameQueue.push(cb),
  cancel: () => {},
};

function install(extra: FakeHandlers = {}) {
  fake = installFakeIpc({
    subscribe_symbol: () => null,
    unsubscribe_symbol: () => null,
    watch_position: () => null,
    get_leverage: () => 10,
    set_margin_type: () => null,
    set_leverage: ({ leverage }) => leverage,
    cancel_order: () => null,
    ...extra,
  });
}

function deps(): SessionDeps {
  return {
    invoke,
    listen,
    service: () => Promise.reject(new Error("offline")),
    frames,
    mode: () => mode,
    subscribeMode: () => () => {},
    feedVenue: (s) => venues[s] ?? "binance",
    subscribeVenues: () => () => {},
    spotAllowed: () => Promise.resolve(true),
    loadBinanceKeys: () => Promise.resolve(keys),
    defaultLeverage: () => 20,
    marginIsolated: () => false,
    filters: () => ({ tickSize: 0.1, stepSize: 0.001, minQty: 0.001, minNotionalUsd: 5 }),
    paperLossBlock: () => null,
    paper: paper.account,
    noteProtective: () => {},
    noteVenuePosition: () => {},
    slBasis: () => ({ mode: "pctPrice", value: 0.5 }),
    subscribeSlBasis: () => () => {},
    loadRiskCalc: () => ({ ...DEFAULT_RISK_CALC }),
    saveRiskCalc: () => {},
    journalClosed: () => {},
  };
}

const sessions: SymbolTradingSession[] = [];
const posters: VenueJournalPoster[] = [];
function open(symbol = "BTCUSDT", options: SessionOptions = {}) {
  const s = new SymbolTradingSession(symbol, options, deps());
  sessions.push(s);
  s.start();
  return s;
}

/** A BTCUSDT session and the call that tells it the coins' venues changed. */
function startFollowingVenues(): { s: SymbolTradingSession; venueChanged: () => void } {
  let changed = () => {};
  const d = deps();
  d.subscribeVenues = (l) => {
    changed = l;
    return () => {};
  };
  const s = new SymbolTradingSession("BTCUSDT", {}, d);
  sessions.push(s);
  s.start();
  return { s, venueChanged: () => changed() };
}

const commands = (name: string) => fake.calls.filter((c) => c.command === name);

beforeEach(() => {
  vi.useFakeTimers();
  mode = "real";
  paper = paperFixture("real");
  venues = {};
  keys = true;
  frameQueue.length = 0;
  for (const f of Object.values(sounds)) f.mockClear();
  install();
});
afterEach(async () => {
  for (const s of sessions.splice(0)) s.end();
  for (const p of posters.splice(0)) p.stop();
  // An ended session gives its feed back once the subscribe's answer is known (a microtask), and
  // the window-wide deferred unsubscribe must fire before the next test.
  await vi.advanceTimersByTimeAsync(0);
  vi.runOnlyPendingTimers();
  fake.uninstall();
  vi.useRealTimers();
});

describe("the feed subscription of a session", () => {
  it("lets a panel re-create its session within 300 ms without a round trip", async () => {
    const first = open();
    await vi.advanceTimersByTimeAsync(0);
    expect(commands("subscribe_symbol").map((c) => c.args)).toEqual([
      { symbol: "BTCUSDT", venue: "binance", clusterBinSize: 0.1 },
    ]);
    first.end();
    await vi.advanceTimersByTimeAsync(DEFERRED_UNSUBSCRIBE_MS - 1);
    const second = open();
    await vi.advanceTimersByTimeAsync(DEFERRED_UNSUBSCRIBE_MS * 2);
    expect(commands("subscribe_symbol")).toHaveLength(1);
    expect(commands("unsubscribe_symbol")).toHaveLength(0);

    second.end();
    await vi.advanceTimersByTimeAsync(DEFERRED_UNSUBSCRIBE_MS);
    expect(commands("unsubscribe_symbol").map((c) => c.args)).toEqual([
      { symbol: "BTCUSDT", venue: "binance" },
    ]);
  });

  it("keeps its feed and its state when another coin changes venue", async () => {
    const { s, venueChanged } = startFollowingVenues();
    await vi.advanceTimersByTimeAsync(0);
    fake.emit("positionUpdate", { symbol: "BTCUSDT", size: 0.5, entry: 100, unrealizedPnl: 0 });
    await vi.advanceTimersByTimeAsync(0);
    const before = fake.calls.length;
    venues.ETHUSDT = "okx";
    venueChanged();
    await vi.advanceTimersByTimeAsync(DEFERRED_UNSUBSCRIBE_MS * 2);
    expect(fake.calls.slice(before)).toEqual([]);
    expect(s.getState()).toMatchObject({ position: { size: 0.5 }, leverage: 10, venueEpoch: 1 });
  });

  it.each([
    ["binance", DEFERRED_UNSUBSCRIBE_MS],
    ["bybit", 0],
  ])("gives back nothing when the core refused its %s subscription", async (venue, wait) => {
    venues.BTCUSDT = venue;
    install({
      subscribe_symbol: () => {
        throw new Error("too many feeds");
      },
      load_venue_api_keys: () => false,
    });
    const s = open();
    await vi.advanceTimersByTimeAsync(0);
    s.end();
    await vi.advanceTimersByTimeAsync(wait + 1);
    expect(commands("subscribe_symbol")).toHaveLength(1);
    expect(commands("unsubscribe_symbol")).toEqual([]);
  });

  it("gives back a subscription the core grants only after the session ended", async () => {
    let grant: (v: null) => void = () => {};
    install({ subscribe_symbol: () => new Promise<null>((r) => (grant = r)) });
    open().end();
    await vi.advanceTimersByTimeAsync(DEFERRED_UNSUBSCRIBE_MS * 2);
    expect(commands("unsubscribe_symbol")).toEqual([]);
    grant(null);
    await vi.advanceTimersByTimeAsync(DEFERRED_UNSUBSCRIBE_MS);
    expect(commands("unsubscribe_symbol").map((c) => c.args)).toEqual([
      { symbol: "BTCUSDT", venue: "binance" },
    ]);
  });

  it("unsubscribes another venue's feed at once", async () => {
    venues.BTCUSDT = "bybit";
    install({ load_venue_api_keys: () => false });
    open().end();
    await vi.advanceTimersByTimeAsync(0);
    expect(commands("unsubscribe_symbol").map((c) => c.args)).toEqual([
      { symbol: "BTCUSDT", venue: "bybit" },
    ]);
  });

  it("shares the window's subscription of a coin, starts a late session from the book and footprint held, and gives it back with the last", async () => {
    install({ set_cluster_bin_size: () => null });
    const first = open();
    await vi.advanceTimersByTimeAsync(0);
    fake.emit("bookSnapshot", { symbol: "BTCUSDT", bids: [[100, 2]], asks: [[101, 3]] });
    fake.emit("bookDelta", { symbol: "BTCUSDT", bids: [[100.5, 1]], asks: [] });
    fake.emit("tapeTrade", [{ symbol: "BTCUSDT", price: 100.7, qty: 1, ts: 1000 }]);
    fake.emit("clusterUpdate", {
      symbol: "BTCUSDT",
      candle: { bucket_start: 60, bin_size: 0.1, clusters: { "100": { buy_vol: 1, sell_vol: 2 } } },
    });
    // The core sends no catch-up for a feed the window holds already: the late session's book is
    // the one held, before any frame of its own is painted.
    const late = open();
    await vi.advanceTimersByTimeAsync(0);
    expect(commands("subscribe_symbol")).toHaveLength(1);
    expect(late.model.bestBid()).toBe(100.5);
    expect(late.model.bestAsk()).toBe(101);
    expect(late.model.lastTradePrice).toBe(100.7);
    expect(late.clusterModel.candles.map((c) => c.bucket_start)).toEqual([60]);
    // Its tick still sets the footprint's bin, as its own subscription would have.
    expect(commands("set_cluster_bin_size").map((c) => c.args)).toEqual([
      { symbol: "BTCUSDT", venue: "binance", binSize: 0.1 },
    ]);
    // Changes from then on reach it like any session.
    fake.emit("bookDelta", { symbol: "BTCUSDT", bids: [[100.5, 0]], asks: [] });
    frameQueue.splice(0).forEach((f) => f());
    expect(late.model.bestBid()).toBe(100);

    first.end();
    await vi.advanceTimersByTimeAsync(DEFERRED_UNSUBSCRIBE_MS * 2);
    expect(commands("unsubscribe_symbol")).toEqual([]);
    late.end();
    await vi.advanceTimersByTimeAsync(DEFERRED_UNSUBSCRIBE_MS);
    expect(commands("unsubscribe_symbol").map((c) => c.args)).toEqual([
      { symbol: "BTCUSDT", venue: "binance" },
    ]);
  });
});

describe("venues without an account stream", () => {
  const closed = {
    extId: "bybit_BTCUSDT_1000",
    symbol: "BTCUSDT",
    side: "LONG",
    entry: 100,
    exit: 110,
    qty: 2,
    pnlUsd: 20,
    openTime: 1000,
    closeTime: 61_400,
  };

  it("polls the position every 3 s and journals a closed trade once, again 3 s after a failed post", async () => {
    venues.BTCUSDT = "bybit";
    install({
      load_venue_api_keys: () => true,
      get_leverage: () => 20,
      venue_position: () => ({
        position: { symbol: "BTCUSDT", size: -0.5, entry: 100, unrealizedPnl: 1, liqPrice: 0 },
        orders: [
          {
            orderId: "ht-9",
            symbol: "BTCUSDT",
            side: "SELL",
            type: "LIMIT",
            price: 120,
            qty: 1,
            filledQty: 0,
            status: "New",
            createdAt: 5,
          },
        ],
        balanceUsd: 1234,
        closed: [closed],
      }),
    });
    const posts: unknown[] = [];
    let failNext = true;
    const d = deps();
    d.service = (path, init) => {
      if (path !== "/trades") return Promise.reject(new Error("offline"));
      posts.push(JSON.parse(String(init?.body)));
      if (failNext) {
        failNext = false;
        return Promise.reject(new Error("503"));
      }
      return Promise.resolve({});
    };
    const poster = new VenueJournalPoster(d.service);
    posters.push(poster);
    d.journalClosed = (row) => poster.post(row);
    const s = new SymbolTradingSession("BTCUSDT", {}, d);
    sessions.push(s);
    s.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(s.getState()).toMatchObject({
      position: { size: -0.5, entry: 100, unrealizedPnl: 1 },
      accountBalance: 1234,
      leverage: 20,
    });
    expect(s.getState().openOrders.map((o) => o.orderId)).toEqual(["ht-9"]);
    expect(commands("set_leverage")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(3000);
    await vi.advanceTimersByTimeAsync(3000);
    expect(commands("venue_position").length).toBeGreaterThanOrEqual(3);
    expect(posts).toHaveLength(2);
    expect(posts[1]).toEqual({
      extId: "bybit_BTCUSDT_1000",
      symbol: "BTCUSDT",
      side: "LONG",
      entry: 100,
      exit: 110,
      sizeUsd: 200,
      pnlUsd: 20,
      pnlPct: 10,
      openTime: 1000,
      closeTime: 61_400,
      holdSec: 60,
      tags: "bybit",
    });
  });

  it("journals a close once across many polls and a re-opened panel, as long as the window lives", async () => {
    venues.BTCUSDT = "bybit";
    install({
      load_venue_api_keys: () => true,
      venue_position: () => ({ position: null, orders: [], balanceUsd: null, closed: [closed] }),
    });
    const posts: string[] = [];
    const d = deps();
    d.service = (path, init) => {
      if (path !== "/trades") return Promise.reject(new Error("offline"));
      posts.push(String(init?.body));
      return Promise.resolve({});
    };
    const poster = new VenueJournalPoster(d.service);
    posters.push(poster);
    d.journalClosed = (row) => poster.post(row);
    for (let panel = 0; panel < 2; panel++) {
      const s = new SymbolTradingSession("BTCUSDT", {}, d);
      s.start();
      await vi.advanceTimersByTimeAsync(60_000);
      s.end();
    }
    expect(commands("venue_position").length).toBeGreaterThanOrEqual(40);
    expect(posts.map((b) => (JSON.parse(b) as { extId: string }).extId)).toEqual([
      "bybit_BTCUSDT_1000",
    ]);
  });

  it("shows leverage 1 for a spot coin and never asks for it", async () => {
    venues.BTCUSDT = "binance-spot";
    install({
      venue_position: () => ({ position: null, orders: [], balanceUsd: null, closed: [] }),
    });
    const s = open();
    await vi.advanceTimersByTimeAsync(0);
    expect(s.getState().leverage).toBe(1);
    expect(commands("get_leverage")).toHaveLength(0);
    expect(commands("subscribe_symbol").map((c) => c.args)).toEqual([
      { symbol: "BTCUSDT", venue: "binance-spot", clusterBinSize: 0.1 },
    ]);
  });

  it("follows a coin switched from Binance to Bybit", async () => {
    install({ load_venue_api_keys: () => false });
    const { s, venueChanged } = startFollowingVenues();
    venues.BTCUSDT = "bybit";
    venueChanged();
    await vi.advanceTimersByTimeAsync(DEFERRED_UNSUBSCRIBE_MS);
    expect(fake.calls.filter((c) => c.command.endsWith("subscribe_symbol"))).toEqual([
      {
        command: "subscribe_symbol",
        args: { symbol: "BTCUSDT", venue: "binance", clusterBinSize: 0.1 },
      },
      {
        command: "subscribe_symbol",
        args: { symbol: "BTCUSDT", venue: "bybit", clusterBinSize: 0.1 },
      },
      { command: "unsubscribe_symbol", args: { symbol: "BTCUSDT", venue: "binance" } },
    ]);
    fake.emit("bookSnapshot", { symbol: "BTCUSDT", bids: [[100, 1]], asks: [] });
    fake.emit("bookSnapshot", { symbol: "BTCUSDT", venue: "bybit", bids: [[99, 1]], asks: [] });
    frameQueue.splice(0).forEach((f) => f());
    expect(s.model.bestBid()).toBe(99);
    expect(s.getState().venueEpoch).toBe(1);
  });
});

describe("the default leverage at start", () => {
  it.each([
    ["a flat symbol gets it", 0, [{ symbol: "BTCUSDT", leverage: 20 }]],
    ["an open position keeps the venue's leverage", 0.5, []],
  ])("%s", async (_name, size, sets) => {
    const s = open();
    await vi.advanceTimersByTimeAsync(0);
    expect(commands("watch_position")).toHaveLength(1);
    fake.emit("positionUpdate", { symbol: "BTCUSDT", size, entry: 100, unrealizedPnl: 0 });
    await vi.advanceTimersByTimeAsync(0);
    expect(commands("set_leverage").map((c) => c.args)).toEqual(sets);
    expect(s.getState().leverage).toBe(sets.length > 0 ? 20 : 10);
  });

  it("without keys reads the leverage but never watches the position", async () => {
    keys = false;
    install({ get_leverage: () => Promise.reject("API keys are not set") });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    open();
    await vi.advanceTimersByTimeAsync(0);
    expect(commands("get_leverage")).toHaveLength(1);
    expect(commands("watch_position")).toHaveLength(0);
    expect(warn).toHaveBeenCalledWith("[trading] get_leverage:", "API keys are not set");
    warn.mockRestore();
  });
});

describe("what an accepted entry leaves on the panel", () => {
  it.each([
    ["LIMIT", 1],
    ["STOP_MARKET", 1],
    ["MARKET", 0],
  ])("a %s entry adds %i PENDING row", (type, rows) => {
    const s = open();
    s.applyPlacedEntry(
      { orderId: "ht-abc", type, side: "BUY", price: 100, qty: 2 },
      { sl: 98, tp: null, tps: [] },
    );
    const state = s.getState();
    expect(state.openOrders).toHaveLength(rows);
    if (rows) expect(state.openOrders[0]).toMatchObject({ status: "PENDING", price: 100, qty: 2 });
    expect(state.activeSl).toBe(98);
  });

  it("tells the window's store its levels, and leaves another coin's alone on a switch", () => {
    const noted: unknown[] = [];
    const d = deps();
    d.noteProtective = (...args) => noted.push(args);
    const s = new SymbolTradingSession("BTCUSDT", {}, d);
    sessions.push(s);
    s.start();
    s.applyPlacedEntry(
      { orderId: "ht-abc", type: "LIMIT", side: "BUY", price: 100, qty: 2 },
      { sl: 98, tp: 104, tps: [] },
    );
    s.setSymbol("ETHUSDT");
    expect(noted).toEqual([["BTCUSDT", 98, 104]]);
    expect(s.getState()).toMatchObject({ symbol: "ETHUSDT", activeSl: null, activeTp: null });
  });

  it("shows the ladder leg nearest the entry as the take profit", () => {
    const s = open();
    const tps = [
      { price: 106, qty: 1 },
      { price: 102, qty: 1 },
      { price: 104, qty: 1 },
    ];
    s.applyPlacedEntry(
      { orderId: "ht-abc", type: "LIMIT", side: "BUY", price: 100, qty: 3 },
      { sl: 98, tp: null, tps },
    );
    expect(s.getState().activeTp).toBe(102);
    expect(s.activeTpLegs).toEqual(tps);
  });
});

describe("account events", () => {
  const frame = (over: Record<string, unknown>) => ({
    symbol: "BTCUSDT",
    clientOrderId: "ht-1",
    status: "NEW",
    side: "BUY",
    price: 100,
    qty: 2,
    filledQty: 0,
    orderType: "LIMIT",
    avgPrice: 0,
    ...over,
  });

  it("announces an order once: a second NEW after a partial fill is silent", () => {
    const changed = vi.fn();
    const s = open("BTCUSDT", { onOrdersChanged: changed });
    fake.emit("orderUpdate", frame({}));
    const createdAt = s.getState().openOrders[0]?.createdAt;
    vi.advanceTimersByTime(1000);
    fake.emit("orderUpdate", frame({ filledQty: 1 }));
    expect(s.notif.getItems().map((n) => [n.title, n.detail])).toEqual([
      ["Order placed", "BUY 2 @ 100"],
    ]);
    expect(sounds.playEvent.mock.calls).toEqual([["orderPlaced"]]);
    expect(s.getState().openOrders).toEqual([
      expect.objectContaining({ orderId: "ht-1", filledQty: 1, createdAt }),
    ]);
    expect(changed).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["5 bp against a buy", 100.05, "BUY 1 @ 100.05 · slip +5.0bp"],
    ["under half a basis point", 100.004, "BUY 1 @ 100.004"],
  ])("a filled market entry shows its slippage: %s", (_name, avgPrice, detail) => {
    const s = open();
    recordMarketOrderPrice("BTCUSDT", 100, 1, true, true);
    fake.emit("orderUpdate", frame({ orderType: "MARKET", price: 0, qty: 1 }));
    expect(sounds.playEvent.mock.calls).toEqual([["orderPlaced"]]);
    fake.emit("orderUpdate", frame({ orderType: "MARKET", status: "FILLED", qty: 1, avgPrice }));
    expect(s.notif.getItems().map((n) => n.detail)).toEqual([detail]);
    expect(sounds.playFillSound).toHaveBeenCalledTimes(1);
    expect(s.getState().openOrders).toEqual([]);
  });

  it("shows every critical alert as a Risk gate warning", () => {
    const alerted = vi.fn();
    const s = open("BTCUSDT", { onRiskAlert: alerted });
    fake.emit("criticalAlert", "ETHUSDT: stop-loss refused, position closed");
    expect(s.notif.getItems()).toEqual([
      expect.objectContaining({
        kind: "warn",
        title: "Risk gate",
        detail: "ETHUSDT: stop-loss refused, position closed",
      }),
    ]);
    expect(sounds.playRiskGateSound).toHaveBeenCalledTimes(1);
    expect(alerted).toHaveBeenCalledWith("ETHUSDT: stop-loss refused, position closed");
  });

  it("takes the exchange's conditional orders as the shown levels", () => {
    const s = open();
    fake.emit("positionUpdate", { symbol: "BTCUSDT", size: 1, entry: 100, unrealizedPnl: 0 });
    fake.emit("algoOrdersUpdate", {
      symbol: "BTCUSDT",
      orders: [
        { clientAlgoId: "hta-1", orderType: "STOP_MARKET", side: "BUY", triggerPrice: 110, qty: 1 },
        { clientAlgoId: "ht-s", orderType: "STOP_MARKET", side: "SELL", triggerPrice: 95, qty: 0 },
        {
          clientAlgoId: "ht-a",
          orderType: "TAKE_PROFIT_MARKET",
          side: "SELL",
          triggerPrice: 104,
          qty: 0.5,
        },
        {
          clientAlgoId: "ht-b",
          orderType: "TAKE_PROFIT_MARKET",
          side: "SELL",
          triggerPrice: 102,
          qty: 0.25,
        },
        {
          clientAlgoId: "ht-c",
          orderType: "TAKE_PROFIT_MARKET",
          side: "SELL",
          triggerPrice: 102,
          qty: 0.25,
        },
      ],
    });
    const state = s.getState();
    expect(state.activeSl).toBe(95);
    expect(state.activeTp).toBe(102);
    expect(s.activeTpLegs).toEqual([
      { price: 102, qty: 0.5 },
      { price: 104, qty: 0.5 },
    ]);
    expect(state.openOrders.find((o) => o.orderId === "hta-1")?.status).toBe("PENDING");
    expect(state.tpLegsVer).toBe(1);
  });

  it("keeps still while a protective edit is in flight, yet re-reads the position", async () => {
    const s = open();
    await vi.advanceTimersByTimeAsync(0);
    const watches = commands("watch_position").length;
    s.protectiveEdits = 1;
    fake.emit("algoOrdersUpdate", {
      symbol: "BTCUSDT",
      orders: [{ clientAlgoId: "ht-s", orderType: "STOP_MARKET", side: "SELL", triggerPrice: 95 }],
    });
    fake.emit("algoUpdate", {
      symbol: "BTCUSDT",
      status: "NEW",
      orderType: "STOP_MARKET",
      clientAlgoId: "ht-s",
    });
    expect(s.getState()).toMatchObject({ activeSl: null, openOrders: [], tpLegsVer: 0 });
    expect(sounds.playEvent).not.toHaveBeenCalled();
    expect(commands("watch_position").length).toBe(watches + 1);
    s.protectiveEdits = 0;
    fake.emit("algoUpdate", {
      symbol: "BTCUSDT",
      status: "NEW",
      orderType: "STOP_MARKET",
      clientAlgoId: "ht-s",
    });
    expect(sounds.playEvent.mock.calls).toEqual([["slPlaced"]]);
  });

  it("in paper mode drops the live account's frames", () => {
    mode = "virtual";
    const s = open();
    fake.emit("positionUpdate", { symbol: "BTCUSDT", size: 1, entry: 100, unrealizedPnl: 0 });
    fake.emit("orderUpdate", frame({}));
    expect(s.getState().position).toBeNull();
    expect(s.getState().openOrders).toEqual([]);
  });
});

describe("market data", () => {
  it("reads its venue's book from the window's feed, the one the coin's ladder draws, and takes the prints once per frame", () => {
    const s = open();
    fake.emit("bookSnapshot", { symbol: "BTCUSDT", venue: "bybit", bids: [[1, 1]], asks: [] });
    fake.emit("bookSnapshot", { symbol: "BTCUSDT", bids: [[100, 1]], asks: [[101, 1]] });
    fake.emit("tapeTrade", [
      { symbol: "BTCUSDT", price: 100.5, qty: 2, isBuyerMaker: true, ts: 1_700_000_000_500 },
    ]);
    expect(s.model).toBe(bookFeedFor("BTCUSDT", "binance").model);
    expect([s.model.bestBid(), s.model.bestAsk(), s.model.lastTradePrice]).toEqual([
      100, 101, 100.5,
    ]);
    expect(s.getState().lastTrade).toBeNull();
    expect(frameQueue).toHaveLength(1);
    frameQueue.shift()?.();
    expect(s.getState().lastTrade).toEqual({
      price: 100.5,
      ts: 1_700_000_000,
      qty: 2,
      symbol: "BTCUSDT",
    });
  });

  it("records each book event's hops once, however many panels of the coin follow it", () => {
    install({ set_cluster_bin_size: () => null });
    open();
    open();
    resetFeedLatencyBudget();
    let recorded = 0;
    const off = subscribeFeedLatencyBudget(() => recorded++);
    fake.emit("bookDelta", { symbol: "BTCUSDT", bids: [], asks: [], ts: 1000, emitTs: 1030 });
    fake.emit("bookDelta", { symbol: "ETHUSDT", bids: [], asks: [], ts: 1000, emitTs: 1050 });
    off();
    expect(recorded).toBe(1);
    expect(lastFeedHop()?.exchangeToCoreMs).toBe(30);
  });

  type Switchable = ReturnType<typeof startFollowingVenues>;
  it.each([
    [
      "coin",
      ["ETHUSDT", "binance"],
      (t: Switchable) => t.s.setSymbol("ETHUSDT"),
      (t: Switchable) => t.s.setSymbol("BTCUSDT"),
    ],
    [
      "venue",
      ["BTCUSDT", "bybit"],
      (t: Switchable) => {
        venues.BTCUSDT = "bybit";
        t.venueChanged();
      },
      (t: Switchable) => {
        venues.BTCUSDT = "binance";
        t.venueChanged();
      },
    ],
  ])(
    "after a switch of %s prices and sizes from the new book only, never from the one it left",
    async (_what, [symbol, venue], switchAway, switchBack) => {
      install({ load_venue_api_keys: () => false });
      const t = startFollowingVenues();
      const { s } = t;
      await vi.advanceTimersByTimeAsync(0);
      fake.emit("bookSnapshot", { symbol: "BTCUSDT", bids: [[100, 1]], asks: [[101, 1]] });
      s.setRiskCalc({ tab: "risk", unit: "usd", value: 50 });
      expect(s.getState().autoQty).toBeCloseTo(100, 9);

      // Every picture of the new coin, from the switch's first one, has no price of its own yet.
      const seen: (string | number | null)[][] = [];
      const off = s.subscribe(() => {
        const st = s.getState();
        seen.push([st.symbol, st.venue, s.model.bestBid(), st.autoQty]);
      });
      switchAway(t);
      off();
      const pictures = seen.filter(([sy, v]) => sy === symbol && v === venue);
      expect(pictures.length).toBeGreaterThan(0);
      for (const p of pictures) expect(p.slice(2)).toEqual([null, null]);
      fake.emit("bookSnapshot", { symbol, venue, bids: [[50, 1]], asks: [[51, 1]] });
      expect([s.model.bestBid(), s.model.bestAsk()]).toEqual([50, 51]);

      // Back once the first book was given up: that book is gone, not read again.
      await vi.advanceTimersByTimeAsync(DEFERRED_UNSUBSCRIBE_MS * 2);
      expect(commands("unsubscribe_symbol").map((c) => c.args)).toContainEqual({
        symbol: "BTCUSDT",
        venue: "binance",
      });
      switchBack(t);
      expect(s.model.bestBid()).toBeNull();
      fake.emit("bookSnapshot", { symbol: "BTCUSDT", bids: [[200, 1]], asks: [[201, 1]] });
      expect(s.model.bestBid()).toBe(200);
    },
  );
});

describe("paper mode", () => {
  // A session that trades on the real paper account, with the mode the account follows.
  function openPaper(start: "real" | "virtual", over: Partial<SessionDeps> = {}) {
    paper.setMode(start);
    const d = { ...deps(), mode: paper.mode, subscribeMode: paper.subscribeMode, ...over };
    const s = new SymbolTradingSession("BTCUSDT", {}, d);
    sessions.push(s);
    s.start();
    return s;
  }
  const print = (price: number) => {
    fake.emit("tapeTrade", [
      { symbol: "BTCUSDT", price, qty: 1, isBuyerMaker: false, ts: 1_700_000_000_000 },
    ]);
    frameQueue.shift()?.();
  };

  it("trades against the printed price: entry, bracket, stop, equity; the core sees no order", async () => {
    const s = openPaper("real");
    await vi.advanceTimersByTimeAsync(0);
    // A print in real mode already gives the paper account its price.
    print(100);
    paper.setMode("virtual");
    expect(s.getState()).toMatchObject({ mode: "virtual", accountBalance: 10000, openOrders: [] });

    const reply = (await s.tradeInvoke("place_order", {
      symbol: "BTCUSDT",
      side: "BUY",
      orderType: "LIMIT",
      price: 99,
      qty: 2,
      sl: 95,
      tp: 110,
    })) as { orderId: string };
    const id = reply.orderId;
    expect(s.getState().openOrders.map((o) => [o.orderId, o.status])).toEqual([
      [id, "PENDING"],
      [`${id}:sl`, "PENDING"],
      [`${id}:tp`, "PENDING"],
    ]);
    expect(s.getState()).toMatchObject({ activeSl: 95, activeTp: 110, position: null });

    print(98.5);
    expect(s.getState()).toMatchObject({
      position: { size: 2, entry: 99, unrealizedPnl: -1 },
      activeSl: 95,
      activeTp: 110,
      accountBalance: 9999,
    });
    expect(s.getState().openOrders.map((o) => o.orderId)).toEqual([
      "BTCUSDT:pos:sl",
      "BTCUSDT:pos:tp",
    ]);
    expect(s.positionNotional).toBe(198);

    print(94);
    expect(s.getState()).toMatchObject({
      position: null,
      openOrders: [],
      activeSl: null,
      activeTp: null,
      accountBalance: 9992,
    });
    expect(paper.account.getVState().closed[0]).toMatchObject({ exit: 95, reason: "sl", pnl: -8 });
    expect(fake.calls.map((c) => c.command)).not.toContain("place_order");
  });

  it("refuses an entry while the paper lock blocks, with its reason, and still lets a close through", async () => {
    const s = openPaper("virtual", {
      paperLossBlock: () => "3 paper losses in a row — entries blocked 9 min more",
    });
    print(100);
    await expect(
      s.tradeInvoke("place_order", { symbol: "BTCUSDT", side: "BUY", orderType: "MARKET", qty: 1 }),
    ).rejects.toBe("3 paper losses in a row — entries blocked 9 min more");
    expect(paper.account.getVState().orders).toEqual([]);
    await expect(s.tradeInvoke("flatten", { symbol: "BTCUSDT" })).resolves.toBeNull();
  });

  it("hands a polled venue's live position to the live group, and takes it back when the panel stops polling", async () => {
    venues.BTCUSDT = "bybit";
    install({
      load_venue_api_keys: () => true,
      get_leverage: () => 20,
      venue_position: () => ({
        position: { symbol: "BTCUSDT", size: -0.5, entry: 100, unrealizedPnl: 1, liqPrice: 130 },
        orders: [
          {
            orderId: "ht-9:sl",
            symbol: "BTCUSDT",
            side: "BUY",
            type: "STOP_MARKET",
            price: 110,
            qty: 0.5,
            filledQty: 0,
            status: "New",
            createdAt: 5,
          },
        ],
        balanceUsd: 1234,
      }),
    });
    const noted: unknown[] = [];
    const s = openPaper("virtual", {
      noteVenuePosition: (...args) => void noted.push(args),
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(noted).toEqual([
      ["bybit", "BTCUSDT", { size: -0.5, entry: 100, unrealizedPnl: 1, liqPrice: 130 }, true],
    ]);
    // The panel itself shows the paper account, and its balance.
    expect(s.getState()).toMatchObject({ position: null, openOrders: [], accountBalance: 10000 });
    s.end();
    expect(noted.at(-1)).toEqual(["bybit", "BTCUSDT", null, false]);
  });

  it("follows the mode both ways: the paper picture on the switch, the live one after", async () => {
    const s = openPaper("real");
    await vi.advanceTimersByTimeAsync(0);
    fake.emit("positionUpdate", { symbol: "BTCUSDT", size: 0.5, entry: 100, unrealizedPnl: 3 });
    print(100);
    paper.setMode("virtual");
    expect(s.getState().position).toBeNull();
    await s.tradeInvoke("place_order", {
      symbol: "BTCUSDT",
      side: "SELL",
      orderType: "MARKET",
      qty: 1,
      tps: [
        { price: 90, qty: 0.5 },
        { price: 95, qty: 0.5 },
      ],
    });
    expect(s.getState().position).toMatchObject({ size: -1, entry: 100 });
    expect(s.activeTpLegs).toEqual([
      { price: 95, qty: 0.5 },
      { price: 90, qty: 0.5 },
    ]);
    // Live frames in paper mode change nothing on the panel.
    fake.emit("positionUpdate", { symbol: "BTCUSDT", size: 0.7, entry: 100, unrealizedPnl: 3 });
    expect(s.getState().position).toMatchObject({ size: -1 });

    paper.setMode("real");
    expect(s.getState()).toMatchObject({ position: null, openOrders: [], activeTp: null });
    expect(s.activeTpLegs).toBeNull();
    fake.emit("positionUpdate", { symbol: "BTCUSDT", size: 0.7, entry: 100, unrealizedPnl: 3 });
    expect(s.getState().position).toMatchObject({ size: 0.7 });
  });
});
