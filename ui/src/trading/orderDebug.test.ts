// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { readDebugLog } from "../shared/debugLog";
import { logOrderRequest, logOrderResult } from "./orderDebug";

// The stored lines without their time stamps.
const lines = () =>
  readDebugLog()
    .split("\n")
    .filter((l) => l !== "")
    .map((l) => l.replace(/^\S+ /, ""));

const order = {
  symbol: "BTCUSDT",
  side: "BUY",
  orderType: "MARKET",
  qty: 0.01,
  sl: 64000,
  qtyStep: 0.001,
  priceTick: 0.1,
};

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "log").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe("the order debug log", () => {
  it("writes nothing while the switch is off", () => {
    logOrderRequest("place_order", order, false, "binance");
    logOrderResult("place_order", true, null);
    expect(lines()).toEqual([]);
  });

  it("writes a paper Binance order with its planned calls, then its answer", () => {
    localStorage.setItem("ht.debug.orders", "1");
    logOrderRequest("place_order", order, true, "binance");
    logOrderResult("place_order", false, "risk gate: daily loss limit");
    expect(lines()).toEqual([
      `[order] PAPER — would send place_order (binance) ${JSON.stringify(order)}`,
      '[order] POST /fapi/v1/order {"symbol":"BTCUSDT","side":"BUY","type":"MARKET","quantity":"0.01"}',
      "[order] POST /fapi/v1/algoOrder — right after the fill " +
        '{"algoType":"CONDITIONAL","symbol":"BTCUSDT","side":"SELL","type":"STOP_MARKET","closePosition":"true","triggerPrice":"64000"}',
      '[order] FAILED place_order "risk gate: daily loss limit"',
    ]);
  });

  it("names where another venue's requests are built, and skips commands it does not cover", () => {
    localStorage.setItem("ht.debug.orders", "1");
    logOrderRequest("cancel_all", { symbol: "BTCUSDT" }, false, "okx");
    logOrderRequest("set_leverage", { symbol: "BTCUSDT", leverage: 5 }, false, "binance");
    logOrderResult("set_leverage", true, 5);
    logOrderResult("cancel_all", true, null);
    expect(lines()).toEqual([
      '[order] LIVE cancel_all (okx) {"symbol":"BTCUSDT"}',
      "[order] the okx requests are built in the core's exchange modules",
      "[order] OK cancel_all null",
    ]);
  });
});
