import { describe, expect, it } from "vitest";
import { dayResultFromIncome, paperDayResult } from "./dayResult";
import type { VClosedTrade } from "./paper/paperEngine";

const row = (income: string, asset = "USDT") => ({ income, asset });

describe("today's result from the venue's income history", () => {
  it("is the realized rows net of fees and funding, with the closes counted before fees", () => {
    // The trades that read −0.94 (the gate's losses), −0.46 and −0.39 in three places.
    const day = dayResultFromIncome(
      [row("0.55"), row("-0.94")],
      [row("-0.04"), row("-0.03")],
      [row("0.01")],
    );
    expect(day.netUsd).toBeCloseTo(-0.45, 10);
    expect(day.realizedUsd).toBeCloseTo(-0.39, 10);
    expect(day.feesUsd).toBeCloseTo(-0.07, 10);
    expect(day.fundingUsd).toBeCloseTo(0.01, 10);
    expect(day.closes).toMatchObject({ n: 2, wins: 1, losses: 1, worstUsd: -0.94 });
  });

  it.each<[string, unknown, number]>([
    ["rows that are not numbers", [row("x"), null, { income: 2 }, row("1.5")], 3.5],
    ["a fee paid in BNB, which is not a dollar amount", [row("-0.2"), row("-0.001", "BNB")], -0.2],
    ["an answer that is not a list", { code: -1 }, 0],
  ])("leaves out %s", (_, fees, expected) => {
    expect(dayResultFromIncome([], fees, []).feesUsd).toBeCloseTo(expected, 10);
  });
});

describe("today's result of the paper account", () => {
  const close = (pnl: number, closedAt: number): VClosedTrade => ({
    symbol: "BTCUSDT",
    side: "LONG",
    qty: 1,
    entry: 100,
    exit: 100 + pnl,
    pnl,
    reason: "manual",
    openedAt: closedAt - 1000,
    closedAt,
  });

  it("counts the closes of the UTC day only", () => {
    const now = Date.parse("2026-12-15T12:00:00Z");
    const midnight = Date.parse("2026-12-15T00:00:00Z");
    const day = paperDayResult([close(5, now), close(-2, midnight), close(-50, midnight - 1)], now);
    expect(day).toMatchObject({ netUsd: 3, realizedUsd: 3, feesUsd: 0, fundingUsd: 0 });
    expect(day.closes).toMatchObject({ n: 2, wins: 1, losses: 1 });
  });
});
