import { describe, expect, it } from "vitest";
import type { RiskLockState } from "../trading/riskLock";
import { balanceText, countedAsLost, gateStatusText } from "./balanceModel";

// The core writes the largest u64 in JSON; the page reads it as the nearest double.
const LARGEST_U64 = JSON.parse("18446744073709551615") as number;

const gate = (extra: Partial<RiskLockState>): RiskLockState => ({
  tradingBlocked: false,
  blockedReason: null,
  dailyPnlUsd: 0,
  ...extra,
});

describe("the balance card's figures", () => {
  it.each<[string, Partial<RiskLockState>, string]>([
    ["an open gate", { lockedUntilMs: 1 }, "Trading allowed"],
    ["a lock without a time", { tradingBlocked: true }, "Blocked — unlock in Risk panel"],
    [
      "a lock at the largest unsigned 64-bit time",
      { tradingBlocked: true, lockedUntilMs: LARGEST_U64 },
      "Blocked — unlock in Risk panel",
    ],
    [
      "a lock until a time of day",
      { tradingBlocked: true, lockedUntilMs: Date.UTC(2026, 11, 14, 23, 5) },
      "Blocked until 23:05 UTC",
    ],
    [
      "a tilt lock",
      { tradingBlocked: true, tiltLockedUntilMs: Date.UTC(2026, 11, 14, 7, 30) },
      "Blocked until 07:30 UTC",
    ],
  ])("status of %s", (_, extra, text) => {
    expect(gateStatusText(gate(extra))).toBe(text);
  });

  it.each<[Partial<RiskLockState>, number]>([
    [{ realizedLossTodayUsd: 40, dailyPnlUsd: -90 }, 40],
    [{ dailyPnlUsd: -90 }, 90],
    [{ dailyPnlUsd: 25 }, 0],
  ])("counts %j as %d lost", (extra, lost) => {
    expect(countedAsLost(gate(extra))).toBe(lost);
  });

  it("writes the balance in dollars with separators, and a dash while unknown", () => {
    expect(balanceText(12345.678)).toBe("$12,345.68");
    expect(balanceText(null)).toBe("—");
    expect(balanceText(Number.NaN)).toBe("—");
  });
});
