import { describe, expect, it } from "vitest";
import { endsDailyLock, guardsFromState } from "./RiskGuardsPane";

describe("a saved daily limit that ends the lock in force", () => {
  const guards = (dailyLossLimitUsd: number) => ({ ...guardsFromState({}), dailyLossLimitUsd });
  const midnight = Date.UTC(2026, 11, 16);
  it.each([
    ["a limit of 0 under a daily lock", midnight, 0, true],
    ["a negative limit under a daily lock", midnight, -5, true],
    ["a limit kept above 0", midnight, 10, false],
    ["no lock in force", null, 0, false],
    // The gate's lock after a damaged risk file ends only by "Unlock trading…".
    ["the lock without an end", 2 ** 64, 0, false],
  ])("%s: %s", (_what, lockedUntilMs, limit, ends) => {
    expect(endsDailyLock(lockedUntilMs, guards(limit))).toBe(ends);
  });
});
