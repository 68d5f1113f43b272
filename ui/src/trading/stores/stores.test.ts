// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeIpc, type InstalledFakeIpc } from "../../shared/ipcFake";
import { listen } from "../../shared/ipc";
import type { NotifInput } from "../../services/notifications";
import { paperFixture, type PaperFixture } from "../testing/paperFixture";
import {
  applyOrderFrame,
  reconcileSymbolRows,
  snapshotOrders,
  type SnapshotRow,
  type TrackedOrder,
} from "./openOrdersModel";
import { OrderStore } from "./orderStore";
import { RealOrderStore } from "./realOrderStore";

const NOW = 1_800_000_000_000;

const row = (over: Partial<SnapshotRow>): SnapshotRow => ({
  kind: "limit",
  symbol: "BTCUSDT",
  clientId: "ht-1",
  orderType: "LIMIT",
  side: "BUY",
  price: 100,
  qty: 1,
  filledQty: 0,
  time: 5,
  ...over,
});

const order = (orderId: string, symbol: string, createdAt: number): TrackedOrder => ({
  orderId,
  symbol,
  type: "LIMIT",
  side: "BUY",
  price: 100,
  qty: 1,
  filledQty: 0,
  status: "NEW",
  createdAt,
});

describe("snapshot rows become order rows by the id rules", () => {
  it.each([
    ["a plain limit order", row({}), "ht-1", "NEW", false],
    [
      "the program's stop entry",
      row({ kind: "algo", clientId: "hta-9", orderType: "STOP_MARKET" }),
      "hta-9",
      "PENDING",
      false,
    ],
    [
      "a position's take profit",
      row({ kind: "algo", clientId: "ht-7", orderType: "TAKE_PROFIT_MARKET" }),
      "ht-7:tp",
      "NEW",
      true,
    ],
    [
      "a position's stop loss",
      row({ kind: "algo", clientId: "ht-8", orderType: "STOP_MARKET" }),
      "ht-8:sl",
      "NEW",
      true,
    ],
  ])("%s", (_name, r, orderId, status, protective) => {
    const [o] = snapshotOrders([r], () => undefined, NOW);
    expect(o).toMatchObject({ orderId, status, protective, createdAt: 5 });
  });

  it("keeps a known row's first sighting and stamps a row without time with now", () => {
    const rows = [row({ clientId: "a", time: 0 }), row({ clientId: "b", time: 0 })];
    const out = snapshotOrders(rows, (id) => (id === "a" ? 42 : undefined), NOW);
    expect(out.map((o) => o.createdAt)).toEqual([42, NOW]);
  });
});

describe("reconcileSymbolRows", () => {
  it("keeps a row of the terminal's own for under 4 s and never touches other symbols", () => {
    const previous = [
      order("young", "BTCUSDT", NOW - 3000),
      order("old", "BTCUSDT", NOW - 4000),
      order("listed", "BTCUSDT", NOW - 9000),
      order("eth", "ETHUSDT", NOW - 60_000),
    ];
    const fresh = [order("listed", "BTCUSDT", NOW - 9000), order("new", "BTCUSDT", NOW)];
    const out = reconcileSymbolRows(previous, fresh, "BTCUSDT", NOW);
    expect(out.map((o) => o.orderId)).toEqual(["young", "eth", "listed", "new"]);
  });
});

describe("applyOrderFrame", () => {
  it("updates a partial fill in place, removes a closed order, ignores the stop-loss status", () => {
    const map = new Map<string, TrackedOrder>();
    const frame = { symbol: "BTCUSDT", clientOrderId: "ht-1", side: "BUY", price: 100, qty: 2 };
    applyOrderFrame(map, { ...frame, status: "NEW", filledQty: 0 }, NOW);
    applyOrderFrame(map, { ...frame, status: "PARTIALLY_FILLED", filledQty: 1 }, NOW + 500);
    expect(map.get("ht-1")).toMatchObject({ filledQty: 1, createdAt: NOW, type: "LIMIT" });
    applyOrderFrame(map, { slStatus: "placed", symbol: "BTCUSDT" }, NOW);
    expect(map.size).toBe(1);
    applyOrderFrame(map, { ...frame, status: "FILLED", filledQty: 2 }, NOW + 900);
    expect(map.size).toBe(0);
  });
});

describe("the window's order stores", () => {
  let fake: InstalledFakeIpc;
  let paper: PaperFixture;
  let store: OrderStore;
  let shown: NotifInput[];

  beforeEach(() => {
    shown = [];
    fake = installFakeIpc({
      cancel_all: () => null,
      flatten: () => null,
      cancel_order: () => {
        throw "binance -2011: Unknown order sent.";
      },
    });
    paper = paperFixture("real");
    store = new OrderStore({
      mode: paper.mode,
      subscribeMode: paper.subscribeMode,
      listen,
      notify: (n) => shown.push(n),
      paper: paper.account,
    });
    store.start();
  });
  afterEach(() => fake.uninstall());

  const position = (symbol: string, size: number, entry: number) =>
    fake.emit("positionUpdate", { symbol, size, entry, unrealizedPnl: 1, liqPrice: 2 });

  it("lists positions by notional, forgets a closed one with its levels", () => {
    store.noteProtective("BTCUSDT", 59000, 61000);
    expect(store.positionOf("BTCUSDT")).toBeNull();
    position("SOLUSDT", 100, 150);
    position("BTCUSDT", 0.5, 60000);
    position("XRPUSDT", 0, 1);
    expect(store.allPositions().map((p) => p.symbol)).toEqual(["BTCUSDT", "SOLUSDT"]);
    store.noteProtective("BTCUSDT", 59000, 61000);
    position("BTCUSDT", 0.6, 60000);
    expect(store.positionOf("BTCUSDT")).toMatchObject({ size: 0.6, sl: 59000, tp: 61000 });
    store.noteProtective("BTCUSDT", undefined, null);
    expect(store.positionOf("BTCUSDT")).toMatchObject({ sl: 59000, tp: null });
    position("BTCUSDT", 0, 60000);
    position("BTCUSDT", 0.1, 60000);
    expect(store.positionOf("BTCUSDT")).toMatchObject({ sl: null, tp: null });
  });

  it("in paper mode mirrors the paper account and keeps the live account apart", async () => {
    position("BTCUSDT", 1, 100);
    const a = paper.account;
    a.feedPrice("ETHUSDT", 2000);
    paper.setMode("virtual");
    expect(store.allPositions()).toEqual([]);
    expect(store.livePositions().map((p) => [p.symbol, p.size])).toEqual([["BTCUSDT", 1]]);

    await a.vInvoke("place_order", {
      symbol: "ETHUSDT",
      side: "SELL",
      orderType: "MARKET",
      qty: 2,
      sl: 2100,
      tp: 1900,
    });
    await a.vInvoke("place_order", {
      symbol: "ETHUSDT",
      side: "BUY",
      orderType: "LIMIT",
      price: 1950,
      qty: 1,
    });
    a.feedPrice("ETHUSDT", 1990);
    expect(store.allPositions()).toEqual([
      // Open profit from the last price: short 2 from 2000 at 1990.
      {
        symbol: "ETHUSDT",
        size: -2,
        entry: 2000,
        unrealizedPnl: 20,
        liqPrice: 0,
        sl: 2100,
        tp: 1900,
      },
    ]);
    expect(store.allOrders()).toMatchObject([
      {
        symbol: "ETHUSDT",
        type: "LIMIT",
        side: "BUY",
        price: 1950,
        status: "PENDING",
        filledQty: 0,
      },
    ]);
    // A live frame in paper mode moves the live group only.
    position("BTCUSDT", 2, 100);
    expect(store.positionOf("BTCUSDT")).toBeNull();
    expect(store.livePositions()[0]?.size).toBe(2);

    await store.cancelAllFor("ETHUSDT");
    expect(store.allOrders()).toEqual([]);
    expect(store.positionOf("ETHUSDT")).toMatchObject({ sl: null, tp: null });
    await store.flattenSymbol("ETHUSDT");
    expect(store.allPositions()).toEqual([]);
    expect(a.getVState().closed[0]).toMatchObject({ pnl: 20, reason: "manual" });
    expect(fake.calls).toEqual([]);

    paper.setMode("real");
    expect(store.allPositions().map((p) => [p.symbol, p.size])).toEqual([["BTCUSDT", 2]]);
    expect(store.livePositions()).toEqual([]);
    expect(store.allOrders()).toEqual([]);
  });

  it("shows the core's refusal of a list action to the trader and still rejects", async () => {
    await expect(store.cancelOrder("BTCUSDT", "ht-1")).rejects.toBe(
      "binance -2011: Unknown order sent.",
    );
    expect(shown).toEqual([
      {
        kind: "reject",
        title: "Could not cancel the order",
        detail: "binance -2011: Unknown order sent.",
        symbol: "BTCUSDT",
      },
    ]);
  });

  it("sends list actions to the core without a venue; cancel all takes the protection too", async () => {
    await store.cancelAllFor("BTCUSDT");
    await store.flattenSymbol("ETHUSDT");
    expect(fake.calls).toEqual([
      { command: "cancel_all", args: { symbol: "BTCUSDT", includeProtective: true } },
      { command: "flatten", args: { symbol: "ETHUSDT" } },
    ]);
  });

  it("rebuilds the real orders from each snapshot and follows order frames between", () => {
    let now = NOW;
    const real = new RealOrderStore(listen, () => now);
    real.start();
    fake.emit("orderUpdate", {
      symbol: "BTCUSDT",
      clientOrderId: "ht-1",
      status: "NEW",
      side: "BUY",
      price: 100,
      qty: 1,
      filledQty: 0,
      orderType: "LIMIT",
    });
    fake.emit("orderUpdate", {
      symbol: "ETHUSDT",
      clientOrderId: "ht-lost",
      status: "NEW",
      side: "SELL",
      price: 5,
      qty: 1,
      filledQty: 0,
    });
    now += 7000;
    fake.emit("openOrdersSnapshot", [
      row({ clientId: "ht-1", time: 0 }),
      row({ kind: "algo", clientId: "ht-2", orderType: "TAKE_PROFIT_MARKET", time: 0 }),
    ]);
    expect(real.realOrders()).toEqual([
      expect.objectContaining({ orderId: "ht-2:tp", protective: true, createdAt: NOW + 7000 }),
      expect.objectContaining({ orderId: "ht-1", protective: false, createdAt: NOW }),
    ]);
  });

  it("swaps a symbol's conditional rows for its full set between snapshots", () => {
    const real = new RealOrderStore(listen, () => NOW);
    real.start();
    fake.emit("openOrdersSnapshot", [
      row({ clientId: "ht-1" }),
      row({ kind: "algo", clientId: "ht-old", orderType: "STOP_MARKET" }),
      row({ kind: "algo", symbol: "ETHUSDT", clientId: "ht-eth", orderType: "STOP_MARKET" }),
    ]);
    fake.emit("algoOrdersUpdate", {
      symbol: "BTCUSDT",
      orders: [
        { clientAlgoId: "ht-new", orderType: "STOP_MARKET", side: "SELL", triggerPrice: 95 },
        { clientAlgoId: "hta-7", orderType: "STOP_MARKET", side: "BUY", triggerPrice: 120 },
      ],
    });
    expect(
      real
        .realOrders()
        .map((r) => [r.orderId, r.protective, r.price])
        .sort(),
    ).toEqual([
      ["ht-1", false, 100],
      ["ht-eth:sl", true, 100],
      ["ht-new:sl", true, 95],
      ["hta-7", false, 120],
    ]);
  });
});
