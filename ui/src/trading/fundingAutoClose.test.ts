import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  FUNDING_CHECK_MS,
  isUnfavorableFunding,
  runFundingAutoClose,
  shouldAutoCloseForFunding,
  type FundingGuardDeps,
} from "./fundingAutoClose";

const NOW = 1_700_000_000_000;
const MIN = 60_000;

describe("shouldAutoCloseForFunding", () => {
  it.each([
    // setting, size, rate, funding in (ms from now), close?
    ["a long paying in 4 min with 5 set", 5, 1, 0.0001, 4 * MIN, true],
    ["a long paying in 3 min with 5 set", 5, 1, 0.0001, 3 * MIN, true],
    ["the same long 6 min before", 5, 1, 0.0001, 6 * MIN, false],
    ["a short that is paid", 5, -1, 0.0001, 4 * MIN, false],
    ["a short paying a negative rate", 5, -1, -0.0002, 4 * MIN, true],
    ["a funding time 1 s past, not rolled over", 5, 1, 0.0001, -1000, false],
    ["a rate of exactly 0", 5, 1, 0, 4 * MIN, false],
    ["the guard off", 0, 1, 0.0001, 4 * MIN, false],
    ["a flat position", 5, 0, 0.0001, 4 * MIN, false],
  ] as const)("%s → %s", (_, setting, size, rate, inMs, want) => {
    const funding = { rate, nextFundingTime: NOW + inMs };
    expect(shouldAutoCloseForFunding(size, funding, setting, NOW)).toBe(want);
  });

  it("never closes without a next funding time", () => {
    expect(shouldAutoCloseForFunding(1, { rate: 0.01, nextFundingTime: 0 }, 5, NOW)).toBe(false);
  });

  it.each([
    [1, 0.0001, true],
    [-1, -0.0001, true],
    [1, -0.0001, false],
    [0, 0.0001, false],
  ])("isUnfavorableFunding(%s, %s) = %s", (size, rate, want) => {
    expect(isUnfavorableFunding(size, rate)).toBe(want);
  });
});

describe("runFundingAutoClose", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, "info").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  function guard(over: Partial<FundingGuardDeps> = {}) {
    const deps: FundingGuardDeps = {
      beforeMin: () => 5,
      positions: () => [
        { symbol: "BTCUSDT", size: 1 },
        { symbol: "ETHUSDT", size: -2 },
      ],
      funding: vi.fn(async () => ({
        rate: 0.0001,
        markPrice: 100,
        lastPrice: 100,
        nextFundingTime: NOW + 4 * MIN,
      })),
      flatten: vi.fn(async () => ({})),
      now: () => NOW,
      ...over,
    };
    return { deps, stop: runFundingAutoClose(deps) };
  }

  it("checks first 15 s after start and flattens only the paying position", async () => {
    const { deps, stop } = guard();
    await vi.advanceTimersByTimeAsync(FUNDING_CHECK_MS - 1);
    expect(deps.funding).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(deps.flatten).toHaveBeenCalledTimes(1);
    expect(deps.flatten).toHaveBeenCalledWith("BTCUSDT");
    expect(console.info).toHaveBeenCalledWith(
      "[fundingAutoClose] closed BTCUSDT — unfavorable funding in <5m",
    );
    stop();
  });

  it("fetches no funding while the setting is 0", async () => {
    const { deps, stop } = guard({ beforeMin: () => 0 });
    await vi.advanceTimersByTimeAsync(3 * FUNDING_CHECK_MS);
    expect(deps.funding).not.toHaveBeenCalled();
    expect(deps.flatten).not.toHaveBeenCalled();
    stop();
  });

  it("starts one flatten for a slow close that overlaps the next checks", async () => {
    let finish: (v: unknown) => void = () => {};
    const flatten = vi.fn(() => new Promise((resolve) => (finish = resolve)));
    const { stop } = guard({ flatten });
    await vi.advanceTimersByTimeAsync(3 * FUNDING_CHECK_MS);
    expect(flatten).toHaveBeenCalledTimes(1);
    finish({});
    await vi.advanceTimersByTimeAsync(0);
    // Once settled, a position that still qualifies is tried again at the next check.
    await vi.advanceTimersByTimeAsync(FUNDING_CHECK_MS);
    expect(flatten).toHaveBeenCalledTimes(2);
    stop();
  });

  it("logs a failed flatten and tries again at the next check", async () => {
    const flatten = vi.fn(async () => {
      throw new Error("binance 400: refused");
    });
    const { stop } = guard({ flatten });
    await vi.advanceTimersByTimeAsync(FUNDING_CHECK_MS);
    expect(console.warn).toHaveBeenCalledWith(
      "[fundingAutoClose] flatten failed:",
      "BTCUSDT",
      expect.any(Error),
    );
    await vi.advanceTimersByTimeAsync(FUNDING_CHECK_MS);
    expect(flatten).toHaveBeenCalledTimes(2);
    stop();
  });
});
