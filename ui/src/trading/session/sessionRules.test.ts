import { describe, expect, it } from "vitest";
import type { TrackedOrder } from "../stores/openOrdersModel";
import { conditionalOrders, ladderMarkers, printsOf } from "./sessionRules";

const row = (over: Partial<TrackedOrder>): TrackedOrder => ({
  orderId: "ht-1",
  symbol: "BTCUSDT",
  type: "LIMIT",
  side: "BUY",
  price: 100,
  qty: 1,
  filledQty: 0,
  status: "NEW",
  createdAt: 0,
  ...over,
});

describe("ladder markers", () => {
  it.each([
    ["a stop order", row({ type: "STOP_MARKET" }), { sl: null, tp: null }, "SL"],
    ["a stop leg by its id", row({ orderId: "x:sl", type: "" }), { sl: null, tp: null }, "SL"],
    ["a take profit by its id", row({ orderId: "x:tp", type: "" }), { sl: null, tp: null }, "TP"],
    [
      "a protective leg reported at price 0",
      row({ orderId: "x:sl", price: 0 }),
      { sl: null, tp: null },
      "LIMIT",
    ],
    ["a row at the draft's stop", row({}), { sl: 100, tp: null }, "SL"],
    ["a row at the draft's take profit", row({}), { sl: null, tp: 100 }, "TP"],
    ["a plain limit", row({}), { sl: 99, tp: 101 }, "LIMIT"],
  ])("%s", (_name, order, draft, kind) => {
    expect(ladderMarkers([order], draft)[0]?.kind).toBe(kind);
  });

  it("marks a pending row as pending", () => {
    expect(ladderMarkers([row({ status: "PENDING" })], { sl: null, tp: null })[0]?.pending).toBe(
      true,
    );
  });
});

describe("the session's prints", () => {
  it("takes a print without venue as a Binance print and never another venue's", () => {
    const batch = [
      { symbol: "BTCUSDT", price: 1, qty: 1, ts: 1 },
      { symbol: "BTCUSDT", venue: "bybit", price: 2, qty: 1, ts: 2 },
      { symbol: "ETHUSDT", price: 3, qty: 1, ts: 3 },
    ];
    expect(printsOf(batch, "BTCUSDT", "binance").map((p) => p.price)).toEqual([1]);
    expect(printsOf(batch, "BTCUSDT", "bybit").map((p) => p.price)).toEqual([2]);
  });
});

describe("the position's stop among the conditional orders", () => {
  const algo = (id: string, type: string, side: string, trigger: number) => ({
    clientAlgoId: id,
    orderType: type,
    side,
    triggerPrice: trigger,
    qty: 0,
  });
  // The venue lists the older order first; while a stop is moved the new one rests beside it.
  it.each([
    [
      "a long's stop moved up: the higher one closes it",
      [algo("ht-old", "STOP_MARKET", "SELL", 95), algo("ht-new", "STOP_MARKET", "SELL", 100.5)],
      100.5,
    ],
    [
      "a long's stop with the new one listed first",
      [algo("ht-new", "STOP_MARKET", "SELL", 100.5), algo("ht-old", "STOP_MARKET", "SELL", 95)],
      100.5,
    ],
    [
      "a short's stop moved down: the lower one closes it",
      [algo("ht-old", "STOP_MARKET", "BUY", 105), algo("ht-new", "STOP_MARKET", "BUY", 99.5)],
      99.5,
    ],
    [
      "a stop entry above a long's stop is not its stop",
      [algo("hta-1", "STOP_MARKET", "SELL", 120), algo("ht-sl", "STOP_MARKET", "SELL", 95)],
      95,
    ],
    ["take profits only", [algo("ht-tp", "TAKE_PROFIT_MARKET", "SELL", 110)], null],
  ])("%s", (_name, orders, stop) => {
    expect(conditionalOrders("BTCUSDT", orders, new Map(), 0, 100).activeSl).toBe(stop);
  });
});
