import { describe, expect, it } from "vitest";
import { lossBudget, summarizeDay, utcDayStart } from "./dayStats";

describe("day figures", () => {
  it("summarises the day's results, skipping zeros and values that are not numbers", () => {
    expect(summarizeDay([5, -3, 0, NaN, Infinity])).toEqual({
      n: 2,
      wins: 1,
      losses: 1,
      netUsd: 2,
      profitUsd: 5,
      lossUsd: 3,
      bestUsd: 5,
      worstUsd: -3,
    });
    // Best and worst start at 0: a day of losses has no best trade above 0.
    expect(summarizeDay([-1, -4])).toMatchObject({ bestUsd: 0, worstUsd: -4, lossUsd: 5 });
    expect(summarizeDay([])).toMatchObject({ n: 0, netUsd: 0 });
  });

  it.each([
    [100, 150, { enabled: true, remainingUsd: 0, usedPct: 100 }],
    [200, 50, { enabled: true, remainingUsd: 150, usedPct: 25 }],
    [200, -30, { enabled: true, remainingUsd: 200, usedPct: 0 }],
    [0, 50, { enabled: false, remainingUsd: Infinity, usedPct: 0 }],
  ])("lossBudget(%s, %s)", (limit, lost, want) => {
    expect(lossBudget(limit, lost)).toEqual(want);
  });

  it("starts the day at midnight UTC", () => {
    const midnight = Date.UTC(2026, 11, 14);
    expect(utcDayStart(midnight + 15 * 3_600_000 + 1)).toBe(midnight);
    expect(utcDayStart(midnight)).toBe(midnight);
  });
});
