import { describe, expect, it } from "vitest";
import {
  buildTpLadder,
  presetUsdToQty,
  roundToStep,
  scaleToTargetR,
  sizePosition,
  splitQtyEven,
  type SizeInputs,
} from "./positionSizing";

const close = (values: number[]) => values.map((v) => expect.closeTo(v, 9));

describe("risk sizing", () => {
  const risk: SizeInputs = {
    tab: "risk",
    unit: "usd",
    value: 50,
    price: 100,
    balance: 0,
    slPrice: 99,
    defaultSlDist: null,
    stepSize: 0.001,
  };

  it.each<[string, Partial<SizeInputs>, { qty: number | null; slDist: number | null }]>([
    ["$50 at a stop 1 away", {}, { qty: 50, slDist: 1 }],
    [
      "2 % of a 1,000 balance at 0.5",
      { unit: "pct", value: 2, balance: 1000, slPrice: 99.5 },
      { qty: 40, slDist: 0.5 },
    ],
    [
      "the default distance without a stop",
      { slPrice: null, defaultSlDist: 0.5, value: 25 },
      {
        qty: 50,
        slDist: 0.5,
      },
    ],
    ["a stop at the price itself", { slPrice: 100 }, { qty: null, slDist: null }],
    ["no stop and no default", { slPrice: null }, { qty: null, slDist: null }],
    ["nothing at risk", { value: 0 }, { qty: null, slDist: 1 }],
    ["no price", { price: 0 }, { qty: null, slDist: null }],
    ["the manual tab", { tab: "manual" }, { qty: null, slDist: null }],
  ])("%s", (_name, patch, want) => {
    const got = sizePosition({ ...risk, ...patch });
    expect(got.qty === null ? null : got.qty).toEqual(
      want.qty === null ? null : expect.closeTo(want.qty, 9),
    );
    expect(got.slDist).toEqual(want.slDist === null ? null : expect.closeTo(want.slDist, 9));
  });

  it("reports the dollars at risk and whether the distance came from the user's stop", () => {
    expect(sizePosition({ ...risk, unit: "pct", value: 2, balance: 1000 })).toMatchObject({
      riskUsd: 20,
      slFromUser: true,
    });
    expect(sizePosition({ ...risk, slPrice: null, defaultSlDist: 0.5 }).slFromUser).toBe(false);
  });
});

describe("quantities on the lot step", () => {
  it.each([
    ["the nearest step", 0.1234, 0.01, 0.12],
    ["never below one step", 0.0001, 0.01, 0.01],
    ["no step", 0.1234, 0, 0.1234],
  ])("roundToStep: %s", (_name, raw, step, want) => {
    expect(roundToStep(raw, step)).toBeCloseTo(want, 12);
  });

  it.each([
    [10, 30000, 0.001, 0.001],
    [1000, 100, 0.1, 10],
    [1000, 0, 0.1, 0],
    [0, 100, 0.1, 0],
    [150, 100, 0, 1.5],
  ])("presetUsdToQty(%d, %d, %d) is %d", (usd, price, step, want) => {
    expect(presetUsdToQty(usd, price, step)).toBeCloseTo(want, 12);
  });

  it.each([
    [1, 3, 0.1, [0.3, 0.3, 0.4]],
    [0.25, 2, 0.1, [0.1, 0.15]],
    [0.7, 1, 0.1, [0.7]],
    // One step per leg is more than a third of 1: the legs still never sum above it.
    [1, 3, 1, [1, 0, 0]],
    [0, 3, 0.1, []],
    [1, 0, 0.1, []],
  ])("splitQtyEven(%d, %d, %d) is %j", (qty, n, step, want) => {
    expect(splitQtyEven(qty, n, step)).toEqual(close(want));
  });

  it.each([
    [[1, 2, 3], 3, [1.5, 3, 4.5]],
    [[1, 2, 3], 0, [1, 2, 3]],
    [[], 3, []],
  ])("scaleToTargetR(%j, %d) is %j", (multiples, target, want) => {
    expect(scaleToTargetR(multiples, target)).toEqual(close(want));
  });
});

describe("take-profit ladder from R-multiples", () => {
  it.each([
    ["BUY", 98, [102, 104, 106]],
    ["SELL", 102, [98, 96, 94]],
  ] as const)("a %s at 100 with its stop at %d", (side, stop, prices) => {
    expect(buildTpLadder(100, stop, side, 3, [1, 2, 3], 1)).toEqual(
      prices.map((price) => ({ price, qty: 1 })),
    );
  });

  it("leaves out legs without quantity", () => {
    expect(buildTpLadder(100, 98, "BUY", 1, [1, 2, 3], 1)).toEqual([{ price: 102, qty: 1 }]);
  });

  it.each([
    ["no entry", 0, 98, 3, [1]],
    ["the stop at the entry", 100, 100, 3, [1]],
    ["no quantity", 100, 98, 0, [1]],
    ["no multiples", 100, 98, 3, []],
  ])("is empty with %s", (_name, entry, stop, qty, multiples) => {
    expect(buildTpLadder(entry, stop, "BUY", qty, multiples, 1)).toEqual([]);
  });
});
