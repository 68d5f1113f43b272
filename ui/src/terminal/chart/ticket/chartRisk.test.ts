import { describe, expect, it } from "vitest";
import {
  DEFAULT_TPS,
  calculateRisk,
  computedTpsToLadder,
  resolveRiskUsd,
  tpPctFromPrice,
} from "./chartRisk";

const base = {
  account: 10_000,
  riskPct: 1,
  entry: 100,
  stop: 98,
  direction: "long" as const,
  leverage: 10,
  tps: DEFAULT_TPS,
};

describe("calculateRisk", () => {
  it("entry 100, stop 98, 1 % of 10,000 at 10x: 50 coins, 500 margin, incomes 15/30/60, R:R 1.05", () => {
    const r = calculateRisk(base);
    expect(r.quantity).toBeCloseTo(50, 9);
    expect(r.requiredMargin).toBeCloseTo(500, 9);
    expect(r.computedTps.map((t) => t.income)).toEqual([
      expect.closeTo(15, 9),
      expect.closeTo(30, 9),
      expect.closeTo(60, 9),
    ]);
    expect(r.computedTps.map((t) => t.roe)).toEqual([
      expect.closeTo(10, 9),
      expect.closeTo(20, 9),
      expect.closeTo(30, 9),
    ]);
    expect(r.rr).toBeCloseTo(1.05, 9);
  });

  it("5 bps a side: a fee of 5 taken from the incomes in proportion, R:R 1.00", () => {
    const r = calculateRisk({ ...base, commissionBps: 5 });
    expect(r.totalIncome).toBeCloseTo(100, 9);
    expect(r.computedTps[2]!.income).toBeCloseTo(60 - (5 * 60) / 105, 9);
    expect(r.rr).toBeCloseTo(1, 9);
  });

  it.each([
    ["shares 50/70: the last leg takes 50", [50, 70], [50, 50]],
    ["shares 40/70/10: the last takes nothing", [40, 70, 10], [40, 70, 0]],
  ])("%s", (_name, shares, want) => {
    const r = calculateRisk({ ...base, tps: shares.map((share, i) => ({ pct: i + 1, share })) });
    expect(r.computedTps.map((t) => t.share)).toEqual(want);
  });

  it("a short prices its legs below the entry; no stop sizes nothing", () => {
    const short = calculateRisk({ ...base, stop: 102, direction: "short" });
    expect(short.computedTps.map((t) => t.price)).toEqual([99, 98, 97]);
    const none = calculateRisk({ ...base, stop: 0 });
    expect([none.quantity, none.requiredMargin, none.totalIncome]).toEqual([0, 0, 0]);
  });
});

describe("the ticket's helpers", () => {
  it.each([
    [1.0, 0.001, [33, 33, 34], [0.33, 0.33, 0.34]],
    // "Never below one step" would hand out 0.003 of a 0.001 total.
    [0.001, 0.001, [33, 33, 34], [0.001]],
    [0.002, 0.001, [33, 33, 34], [0.001, 0.001]],
    [1.0, 0, [50, 50], [0.5, 0.5]],
  ])("a total of %d at step %d over shares %j is %j", (total, step, shares, want) => {
    const legs = shares.map((share, i) => ({ price: 100 + i, share }));
    const ladder = computedTpsToLadder(legs, total, step);
    expect(ladder.map((l) => l.qty)).toEqual(want.map((q) => expect.closeTo(q, 12)));
    expect(ladder.reduce((s, l) => s + l.qty, 0)).toBeCloseTo(total, 12);
  });

  it("legs without a price or share are left out", () => {
    expect(
      computedTpsToLadder(
        [
          { price: 0, share: 50 },
          { price: 5, share: 0 },
        ],
        1,
        0.1,
      ),
    ).toEqual([]);
  });

  it.each([
    ["usd", 25, 1000, 25],
    ["pct", 2, 1000, 20],
    ["pct", 2, null, 0],
  ] as const)("risk %s %d with a balance of %s is %d dollars", (mode, value, balance, want) => {
    expect(resolveRiskUsd(mode, value, balance)).toBe(want);
  });

  it.each([
    [101, 100, "long", 1],
    [99, 100, "short", 1],
    [99, 0, "long", 0],
  ] as const)("%d against an entry of %d for a %s is %d %%", (price, entry, dir, want) => {
    expect(tpPctFromPrice(price, entry, dir)).toBeCloseTo(want, 9);
  });
});
