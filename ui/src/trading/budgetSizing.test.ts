import { describe, expect, it } from "vitest";
import { sizeByBudget, type BudgetSizeInputs } from "./budgetSizing";

const base: BudgetSizeInputs = {
  balance: 1000,
  budgetPct: 20,
  lossPct: 5,
  slPct: 0.5,
  price: 100,
  stepSize: 0.001,
};

describe("budget sizing", () => {
  type Want = {
    leverage: number;
    qty: number;
    notionalUsd: number;
    marginUsd: number;
    actualLossUsd: number;
    cap: boolean;
  };
  it.each<[string, Partial<BudgetSizeInputs>, Want]>([
    [
      "a wanted leverage of 50",
      {},
      { leverage: 50, qty: 100, notionalUsd: 10000, marginUsd: 200, actualLossUsd: 50, cap: false },
    ],
    [
      "a wanted leverage of 250, capped at 100 and losing less",
      { slPct: 0.1 },
      { leverage: 100, qty: 200, notionalUsd: 20000, marginUsd: 200, actualLossUsd: 20, cap: true },
    ],
    [
      "a wanted leverage of 0.4, sized by the loss at 1x",
      { budgetPct: 50, lossPct: 1, slPct: 5 },
      { leverage: 1, qty: 2, notionalUsd: 200, marginUsd: 200, actualLossUsd: 10, cap: true },
    ],
    [
      "a wanted leverage of 2.9999999999999996 from percent noise, taken as 3",
      { budgetPct: 10, lossPct: 0.3, slPct: 1 },
      { leverage: 3, qty: 3, notionalUsd: 300, marginUsd: 100, actualLossUsd: 3, cap: false },
    ],
    [
      "a wanted leverage of 7.5, floored",
      { budgetPct: 10, lossPct: 3, slPct: 4 },
      { leverage: 7, qty: 7, notionalUsd: 700, marginUsd: 100, actualLossUsd: 28, cap: true },
    ],
  ])("%s", (_name, patch, want) => {
    const got = sizeByBudget({ ...base, ...patch });
    expect(got).toEqual({
      leverage: want.leverage,
      qty: expect.closeTo(want.qty, 9),
      slDist: expect.closeTo((100 * (patch.slPct ?? base.slPct)) / 100, 9),
      notionalUsd: expect.closeTo(want.notionalUsd, 6),
      marginUsd: expect.closeTo(want.marginUsd, 6),
      actualLossUsd: expect.closeTo(want.actualLossUsd, 6),
      cappedByLeverage: want.cap,
    });
  });

  it.each(["balance", "budgetPct", "lossPct", "slPct", "price"] as const)(
    "computes nothing without a %s above 0",
    (field) => {
      expect(sizeByBudget({ ...base, [field]: 0 })).toEqual({
        qty: null,
        leverage: null,
        slDist: null,
        marginUsd: null,
        notionalUsd: null,
        actualLossUsd: null,
        cappedByLeverage: false,
      });
    },
  );
});
