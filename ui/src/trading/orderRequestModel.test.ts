import { describe, expect, it } from "vitest";
import {
  addTpLeg,
  binanceRequestPlan,
  clampSlToMaxRisk,
  entryPrice,
  ladderQty,
  nextTpPrice,
  resolveBracket,
  type BracketInput,
} from "./orderRequestModel";

const closeLegs = (legs: { price: number; qty: number }[] | null) =>
  legs?.map((l) => ({ price: expect.closeTo(l.price, 9), qty: expect.closeTo(l.qty, 9) }));

describe("the bracket an entry carries", () => {
  const buy: BracketInput = {
    side: "BUY",
    price: 100,
    qty: 3,
    sl: 98,
    tp: null,
    riskTab: "manual",
    previewSlDist: null,
    autoSlDist: null,
    tpRMultiples: [1, 2, 3],
    stepSize: 1,
  };
  const legs = (...prices: number[]) => prices.map((price) => ({ price, qty: 1 }));

  it.each<[string, Partial<BracketInput>, { sl: number | null; tp: number | null; tps: unknown }]>([
    ["a stop and R-multiples build the ladder", {}, { sl: 98, tp: null, tps: legs(102, 104, 106) }],
    [
      "a SELL's ladder goes down",
      { side: "SELL", sl: 102 },
      { sl: 102, tp: null, tps: legs(98, 96, 94) },
    ],
    [
      "an explicit ladder comes back nearest first",
      { tps: legs(106, 102) },
      { sl: 98, tp: null, tps: legs(102, 106) },
    ],
    ["an explicit take profit keeps the single target", { tp: 105 }, { sl: 98, tp: 105, tps: [] }],
    [
      "a stop above a BUY (left from a short) is dropped",
      { sl: 101, autoSlDist: null },
      { sl: null, tp: null, tps: [] },
    ],
    [
      "a dropped stop on the manual tab takes the automatic distance",
      { sl: 101, autoSlDist: 0.5, qty: 2 },
      { sl: 99.5, tp: null, tps: legs(100.5, 101) },
    ],
    [
      "the risk tab's stop sits the size's distance away",
      { sl: null, riskTab: "risk", previewSlDist: 2, autoSlDist: 0.5, tpRMultiples: [1] },
      { sl: 98, tp: null, tps: [{ price: 102, qty: 3 }] },
    ],
    [
      "the budget tab ignores a missing preview distance",
      { sl: null, riskTab: "budget", previewSlDist: null, autoSlDist: 0.5 },
      { sl: null, tp: null, tps: [] },
    ],
    [
      "a take profit below a BUY is dropped and the ladder built",
      { tp: 99 },
      { sl: 98, tp: null, tps: legs(102, 104, 106) },
    ],
    [
      "a SELL's take profit above the entry is dropped",
      { side: "SELL", sl: 103, tp: 101, tpRMultiples: [] },
      { sl: 103, tp: null, tps: [] },
    ],
  ])("%s", (_name, patch, want) => {
    const got = resolveBracket({ ...buy, ...patch });
    expect(got).toEqual({
      sl: want.sl,
      tp: want.tp,
      tps: closeLegs(want.tps as { price: number; qty: number }[]),
    });
  });

  it.each([
    [2, "SELL", 1, 1],
    [1, "SELL", 1, 1],
    [1, "BUY", 1, 1],
    [3, "BUY", -1, 2],
    [2, "BUY", 0, 2],
  ] as const)("ladderQty(%d, %s, %d) is %d", (qty, side, position, want) => {
    expect(ladderQty(qty, side, position)).toBe(want);
  });

  it.each([
    ["LIMIT", 101],
    ["STOP_MARKET", 101],
    ["MARKET", null],
  ])("a %s entry sends the price %j", (type, want) => {
    expect(entryPrice(type, 101)).toBe(want);
  });
});

describe("dragging the stop", () => {
  it.each([
    ["a BUY's stop beyond the cap", "BUY", 90, 5, 0.1, 95],
    ["a SELL's stop beyond the cap", "SELL", 110, 5, 0.1, 105],
    ["a BUY's stop within the cap", "BUY", 97, 5, 0.1, 97],
    ["a cap off the tick, towards the entry", "BUY", 90, 4.97, 0.1, 95.1],
    ["no cap", "BUY", 90, null, 0.1, 90],
  ] as const)("clamps %s", (_name, side, stop, max, tick, want) => {
    expect(clampSlToMaxRisk(side, 100, stop, max, tick)).toBeCloseTo(want, 9);
  });
});

describe("adding a take profit", () => {
  it.each([
    [[102], 104],
    [[102, 104], 106],
    [[], null],
  ])("after legs at %j the next one defaults to %j", (prices, want) => {
    expect(
      nextTpPrice(
        prices.map((price) => ({ price, qty: 1 })),
        100,
      ),
    ).toBe(want);
  });

  it("makes room for the new leg in proportion, the farthest old leg taking the remainder", () => {
    const legs = [
      { price: 104, qty: 1 },
      { price: 102, qty: 2 },
    ];
    expect(addTpLeg(legs, 100, 106, 25, 3, 0.1)).toEqual(
      closeLegs([
        { price: 102, qty: 1.5 },
        { price: 104, qty: 0.8 },
        { price: 106, qty: 0.7 },
      ]),
    );
  });

  it.each([
    ["a share of 0", 1, 0],
    ["a share of 100", 1, 100],
    ["ten legs already", 10, 20],
  ])("refuses %s", (_name, n, share) => {
    const legs = Array.from({ length: n }, (_, i) => ({ price: 101 + i, qty: 1 }));
    expect(addTpLeg(legs, 100, 120, share, n, 0.1)).toBeNull();
  });
});

describe("the Binance USD-M calls of an order command", () => {
  const order = {
    symbol: "BTCUSDT",
    side: "BUY",
    qty: 0.0123,
    priceTick: 0.1,
    qtyStep: 0.001,
  };

  it("plans a market entry with its stop and legs, nearest leg partial and last closing", () => {
    const plan = binanceRequestPlan("place_order", {
      ...order,
      orderType: "MARKET",
      sl: 64000.04,
      tps: [
        { price: 66000, qty: 0.006 },
        { price: 67000, qty: 0.0063 },
      ],
    });
    expect(plan).toEqual([
      {
        method: "POST",
        path: "/fapi/v1/order",
        params: { symbol: "BTCUSDT", side: "BUY", type: "MARKET", quantity: "0.012" },
      },
      {
        method: "POST",
        path: "/fapi/v1/algoOrder",
        params: {
          algoType: "CONDITIONAL",
          symbol: "BTCUSDT",
          side: "SELL",
          type: "STOP_MARKET",
          closePosition: "true",
          triggerPrice: "64000",
        },
        when: "right after the fill",
      },
      {
        method: "POST",
        path: "/fapi/v1/algoOrder",
        params: {
          algoType: "CONDITIONAL",
          symbol: "BTCUSDT",
          side: "SELL",
          type: "TAKE_PROFIT_MARKET",
          triggerPrice: "66000",
          quantity: "0.006",
          reduceOnly: "true",
        },
        when: "right after the fill, after the SL is confirmed",
      },
      {
        method: "POST",
        path: "/fapi/v1/algoOrder",
        params: {
          algoType: "CONDITIONAL",
          symbol: "BTCUSDT",
          side: "SELL",
          type: "TAKE_PROFIT_MARKET",
          triggerPrice: "67000",
          closePosition: "true",
        },
        when: "right after the fill, after the SL is confirmed",
      },
    ]);
  });

  it("plans a limit entry's single take profit without a stop", () => {
    const plan = binanceRequestPlan("place_order", {
      ...order,
      orderType: "LIMIT",
      price: 65000.06,
      tp: 66000,
    });
    expect(plan.map((c) => [c.path, c.params.type, c.when])).toEqual([
      ["/fapi/v1/order", "LIMIT", undefined],
      [
        "/fapi/v1/algoOrder",
        "TAKE_PROFIT_MARKET",
        "when the entry fills (user stream) — no stop on this entry",
      ],
    ]);
    expect(plan[0]?.params).toMatchObject({ price: "65000.1", timeInForce: "GTC" });
    expect(plan[1]?.params.closePosition).toBe("true");
  });

  it("plans a stop entry as a conditional order resting until its trigger", () => {
    const plan = binanceRequestPlan("place_order", {
      ...order,
      orderType: "STOP_MARKET",
      price: 65000.04,
      sl: 64000,
    });
    expect(plan[0]).toEqual({
      method: "POST",
      path: "/fapi/v1/algoOrder",
      params: {
        algoType: "CONDITIONAL",
        symbol: "BTCUSDT",
        side: "BUY",
        type: "STOP_MARKET",
        quantity: "0.012",
        triggerPrice: "65000",
      },
      when: "rests until the trigger; clientAlgoId hta-…",
    });
    expect(plan[1]?.when).toBe("when the entry fills (user stream)");
  });

  const sym = { symbol: "BTCUSDT", priceTick: 0.1, qtyStep: 0.001 };
  it.each<[string, string, Record<string, unknown>, [string, string, string | undefined][]]>([
    [
      "moving the stop re-places it and the kept legs",
      "modify_sl",
      { ...sym, entrySide: "BUY", newSlPrice: 64000, keepTpLegs: [{ price: 66000, qty: 0.01 }] },
      [
        ["DELETE", "/fapi/v1/algoOpenOrders", "every resting SL/TP"],
        ["POST", "/fapi/v1/algoOrder", "then"],
        ["POST", "/fapi/v1/algoOrder", "then"],
      ],
    ],
    [
      "moving the take profit keeps the stop when given",
      "modify_tp",
      { ...sym, entrySide: "BUY", newTpPrice: 66000, keepSlPrice: 64000 },
      [
        ["DELETE", "/fapi/v1/algoOpenOrders", "every resting SL/TP"],
        ["POST", "/fapi/v1/algoOrder", "then"],
        ["POST", "/fapi/v1/algoOrder", "then"],
      ],
    ],
    [
      "moving the take profit of a position without a stop",
      "modify_tp",
      { ...sym, entrySide: "BUY", newTpPrice: 66000, keepSlPrice: null },
      [
        ["DELETE", "/fapi/v1/algoOpenOrders", "every resting SL/TP"],
        ["POST", "/fapi/v1/algoOrder", "then"],
      ],
    ],
    [
      "flatten pulls every order and closes at market",
      "flatten",
      sym,
      [
        ["DELETE", "/fapi/v1/allOpenOrders", undefined],
        ["DELETE", "/fapi/v1/algoOpenOrders", undefined],
        ["POST", "/fapi/v1/order", undefined],
      ],
    ],
    [
      "cancel all with the protective orders",
      "cancel_all",
      { ...sym, includeProtective: true },
      [
        ["DELETE", "/fapi/v1/allOpenOrders", undefined],
        [
          "DELETE",
          "/fapi/v1/algoOpenOrders",
          "the position’s SL/TP too (reverse / close position and orders)",
        ],
      ],
    ],
    [
      "cancel all keeping the protective orders",
      "cancel_all",
      sym,
      [
        ["DELETE", "/fapi/v1/allOpenOrders", undefined],
        ["DELETE", "/fapi/v1/algoOrder", "the position’s SL/TP stay"],
      ],
    ],
    [
      "cancelling one order",
      "cancel_order",
      { symbol: "BTCUSDT", orderId: "ht-1f" },
      [["DELETE", "/fapi/v1/order", undefined]],
    ],
    ["a read", "get_leverage", sym, []],
  ])("%s", (_name, command, args, want) => {
    expect(binanceRequestPlan(command, args).map((c) => [c.method, c.path, c.when])).toEqual(want);
  });

  it("describes the closes' side and quantity, which the core reads when it runs", () => {
    expect(
      binanceRequestPlan("close_partial", { symbol: "X", fraction: 0.5, qtyStep: 0.001 }),
    ).toEqual([
      {
        method: "POST",
        path: "/fapi/v1/order",
        params: {
          symbol: "X",
          side: "(opposite of the position)",
          type: "MARKET",
          quantity: "|positionAmt| × 0.5 rounded down to 0.001",
          reduceOnly: "true",
        },
        when: "resting SL/TP stay (reduce-only against the smaller position)",
      },
    ]);
    expect(binanceRequestPlan("flatten", { symbol: "X" })[2]?.params.quantity).toBe(
      "|positionAmt| from positionRisk",
    );
    expect(
      binanceRequestPlan("cancel_order", { symbol: "X", orderId: "ht-1f" })[0]?.params,
    ).toEqual({
      symbol: "X",
      origClientOrderId: "ht-1f",
    });
  });
});
