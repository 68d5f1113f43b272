import { describe, expect, it } from "vitest";
import {
  closeParams,
  entryParams,
  legsFromShares,
  roundDownToStep,
  roundToNearestStep,
  sortLegs,
  stopParams,
  takeProfitParams,
} from "./orders";

describe("quantisation", () => {
  // The core's own table (core/tests/exchange/order_params_test.cpp) plus the pages' cases: a page
  // and the core must agree on every quantity and price they both work out.
  it.each([
    [0.3, 0.1, 0.3], // 0.3 / 0.1 is 2.9999999999999996: the tolerance keeps the step
    [0.123456, 0.001, 0.123],
    [1.23456, 0.001, 1.234],
    [-0.15, 0.1, -0.2], // negative values go towards minus infinity
    [-0.25, 0.1, -0.3],
    [5, 0, 5],
    [5, -1, 5],
    [5, NaN, 5],
    [5, Infinity, 5],
    [7, 1, 7],
    [7.9, 2, 6],
    [0.0137, 0.001, 0.013],
    [0.7, 0.1, 0.7], // 0.7 / 0.1 * 0.1 is 0.7000000000000001 before the last rounding
    [1.23456789012, 1e-10, 1.2345678901],
    [3.7, 1e-11, 4], // a step below ten decimals counts as having none
  ])("roundDownToStep(%s, %s) = %s", (value, step, expected) => {
    expect(roundDownToStep(value, step)).toBe(expected);
  });

  it.each([
    [0.75, 0.5, 0.5], // an exact tie goes down
    [1.25, 0.5, 1],
    [0.8, 0.5, 1],
    [1.26, 0.5, 1.5],
    [100.02, 0.05, 100],
    [100.25, 0.5, 100],
    [100.3, 0.5, 100.5],
    [100.3, 0, 100.3],
    [100.07, 0.05, 100.05],
    [100.08, 0.05, 100.1],
    [65000.04, 0.1, 65000],
    [64999.96, 0.1, 65000],
  ])("roundToNearestStep(%s, %s) = %s", (value, step, expected) => {
    expect(roundToNearestStep(value, step)).toBe(expected);
  });
});

describe("order parameters", () => {
  it("writes the entry with a stepped quantity, and a tick price with GTC only for a LIMIT", () => {
    expect(
      entryParams({
        symbol: "BTCUSDT",
        side: "BUY",
        type: "LIMIT",
        qty: 0.0137,
        price: 100.07,
        tick: 0.05,
        step: 0.001,
      }),
    ).toEqual({
      symbol: "BTCUSDT",
      side: "BUY",
      type: "LIMIT",
      quantity: "0.013",
      price: "100.05",
      timeInForce: "GTC",
    });
    expect(
      entryParams({
        symbol: "BTCUSDT",
        side: "SELL",
        type: "MARKET",
        qty: 2,
        price: 100,
        tick: 0.1,
      }),
    ).toEqual({ symbol: "BTCUSDT", side: "SELL", type: "MARKET", quantity: "2" });
    expect(entryParams({ symbol: "X", side: "BUY", type: "LIMIT", qty: 1 })).not.toHaveProperty(
      "price",
    );
  });

  it("closes the whole position with the stop on the opposite side", () => {
    const p = stopParams({ symbol: "ETHUSDT", entrySide: "SELL", sl: 2500.26, tick: 0.5 });
    expect(p).toEqual({
      algoType: "CONDITIONAL",
      symbol: "ETHUSDT",
      side: "BUY",
      type: "STOP_MARKET",
      closePosition: "true",
      triggerPrice: "2500.5",
    });
    expect(Object.keys(p)).toEqual([
      "algoType",
      "symbol",
      "side",
      "type",
      "closePosition",
      "triggerPrice",
    ]);
  });

  it("sends partial reduce-only legs and lets the last leg close what is left", () => {
    const legs = sortLegs(
      [
        { price: 115, qty: 0.5 },
        { price: 105.03, qty: 0.3333 },
        { price: 110, qty: 0.3333 },
      ],
      100,
    );
    const p = takeProfitParams({
      symbol: "BTCUSDT",
      entrySide: "BUY",
      legs,
      tick: 0.1,
      step: 0.01,
    });
    const common = {
      algoType: "CONDITIONAL",
      symbol: "BTCUSDT",
      side: "SELL",
      type: "TAKE_PROFIT_MARKET",
    };
    expect(p).toEqual([
      { ...common, triggerPrice: "105", quantity: "0.33", reduceOnly: "true" },
      { ...common, triggerPrice: "110", quantity: "0.33", reduceOnly: "true" },
      { ...common, triggerPrice: "115", closePosition: "true" },
    ]);
    expect(
      takeProfitParams({ symbol: "X", entrySide: "SELL", legs: [{ price: 90, qty: 1 }] }),
    ).toEqual([{ ...common, symbol: "X", side: "BUY", triggerPrice: "90", closePosition: "true" }]);
  });

  it("closes a stepped fraction of the position at market, reduce-only", () => {
    expect(
      closeParams({ symbol: "BTCUSDT", positionAmt: -0.257, fraction: 0.5, step: 0.001 }),
    ).toEqual({
      symbol: "BTCUSDT",
      side: "BUY",
      type: "MARKET",
      quantity: "0.128",
      reduceOnly: "true",
    });
    expect(closeParams({ symbol: "BTCUSDT", positionAmt: 3 })).toMatchObject({
      side: "SELL",
      quantity: "3",
    });
  });

  it("writes numbers in their shortest form, tiny ones in exponent form", () => {
    expect(entryParams({ symbol: "X", side: "BUY", type: "MARKET", qty: 1e-7 }).quantity).toBe(
      "1e-7",
    );
    expect(closeParams({ symbol: "X", positionAmt: 0.1 + 0.2 }).quantity).toBe(
      "0.30000000000000004",
    );
  });
});

describe("legsFromShares", () => {
  it.each([
    // The last leg takes the rest unrounded, so the legs always sum to the total.
    ["50/30/20 of 1.0", [50, 30, 20], 1.0, [0.5, 0.3, 1.0 - 0.8]],
    ["33/33/34 of 1.0", [33, 33, 34], 1.0, [0.33, 0.33, 1.0 - (0.33 + 0.33)]],
    ["shares over 100 leave the last leg empty, and it is dropped", [60, 60, 10], 1.0, [0.6, 0.6]],
  ])("%s", (_, shares, total, qtys) => {
    const tps = shares.map((share, i) => ({ price: 101 + i, share }));
    expect(legsFromShares(tps, total, 0.01).map((l) => l.qty)).toEqual(qtys);
  });

  it("skips legs without a price or share and gives nothing for no legs or no quantity", () => {
    const tps = [
      { price: 0, share: 50 },
      { price: 105, share: 0 },
      { price: 110, share: 50 },
      { price: 120, share: 50 },
    ];
    expect(legsFromShares(tps, 2, 0.1)).toEqual([
      { price: 110, qty: 1 },
      { price: 120, qty: 1 },
    ]);
    expect(legsFromShares([], 2, 0.1)).toEqual([]);
    expect(legsFromShares(tps, 0, 0.1)).toEqual([]);
  });
});
