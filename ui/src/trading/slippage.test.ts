import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  peekMarketOrderPrice,
  recordMarketOrderPrice,
  takeMarketOrderPrice,
} from "./marketReference";
import { computeSlippage } from "./slippage";

describe("slippage of a fill", () => {
  it.each([
    ["a BUY filled higher is adverse", "BUY", 100, 100.05, 0.05, 5],
    ["a SELL filled higher is favourable", "SELL", 100, 100.05, -0.05, -5],
    ["a SELL filled lower is adverse", "SELL", 200, 199.9, 0.1, 5],
    ["no reference", "BUY", 0, 100, 0, 0],
    ["no fill", "BUY", 100, 0, 0, 0],
  ])("%s", (_name, side, reference, fill, usd, bps) => {
    const got = computeSlippage(side, reference, fill);
    expect(got.usd).toBeCloseTo(usd, 9);
    expect(got.bps).toBeCloseTo(bps, 6);
  });
});

describe("the market reference slot", () => {
  beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
  afterEach(() => {
    takeMarketOrderPrice("BTCUSDT");
    takeMarketOrderPrice("ETHUSDT");
    vi.useRealTimers();
  });

  it("keeps the last order per symbol; peek leaves it, take removes it", () => {
    recordMarketOrderPrice("BTCUSDT", 100, 1, true);
    recordMarketOrderPrice("BTCUSDT", 101, 2, false, true);
    const want = { price: 101, qty: 2, isEntry: false, fromFlat: true, ts: 1_000_000 };
    expect(peekMarketOrderPrice("BTCUSDT")).toEqual(want);
    expect(takeMarketOrderPrice("BTCUSDT")).toEqual(want);
    expect(peekMarketOrderPrice("BTCUSDT")).toBeNull();
  });

  it("records nothing without a price", () => {
    recordMarketOrderPrice("BTCUSDT", 0, 1, true);
    expect(peekMarketOrderPrice("BTCUSDT")).toBeNull();
  });

  it("drops a reference older than 15 s: peek hides it, take removes it", () => {
    recordMarketOrderPrice("BTCUSDT", 100, 1, true);
    vi.advanceTimersByTime(15_000);
    expect(peekMarketOrderPrice("BTCUSDT")?.price).toBe(100);
    vi.advanceTimersByTime(1_000);
    expect(peekMarketOrderPrice("BTCUSDT")).toBeNull();
    expect(takeMarketOrderPrice("BTCUSDT")).toBeNull();
    vi.setSystemTime(1_000_000);
    expect(peekMarketOrderPrice("BTCUSDT")).toBeNull();
  });

  it("sweeps every stale slot when another order is recorded", () => {
    recordMarketOrderPrice("BTCUSDT", 100, 1, true);
    vi.advanceTimersByTime(16_000);
    recordMarketOrderPrice("ETHUSDT", 10, 1, true);
    vi.setSystemTime(1_000_000);
    expect(peekMarketOrderPrice("BTCUSDT")).toBeNull();
    expect(peekMarketOrderPrice("ETHUSDT")?.price).toBe(10);
  });
});
