// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";

const KEY = "ht.entrySlippage.v1";

async function load(stored?: string) {
  localStorage.clear();
  if (stored !== undefined) localStorage.setItem(KEY, stored);
  vi.resetModules();
  return import("./entrySlippage");
}

const saved = () => JSON.parse(localStorage.getItem(KEY) ?? "null") as unknown;

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe("entry slippage of the open position", () => {
  it("averages the entries by quantity and draws down on a close, keeping the averages", async () => {
    const m = await load();
    m.recordEntryFill("BTCUSDT", 1, 100, 100.1, "BUY", true);
    m.recordEntryFill("BTCUSDT", 1, 101, 101.0, "BUY");
    const first = m.takeEntrySlippage("BTCUSDT", 1);
    expect(first?.usd).toBeCloseTo(0.05, 9);
    expect(first?.bps).toBeCloseTo((0.05 / 100.5) * 10_000, 9);
    const rest = saved() as Record<
      string,
      { qty: number; weightedUsd: number; weightedRef: number }
    >;
    expect(rest.BTCUSDT?.qty).toBeCloseTo(1, 9);
    expect(rest.BTCUSDT?.weightedUsd).toBeCloseTo(0.05, 9);
    expect(rest.BTCUSDT?.weightedRef).toBeCloseTo(100.5, 9);
    expect(m.takeEntrySlippage("BTCUSDT", 5)?.usd).toBeCloseTo(0.05, 9);
    expect(m.takeEntrySlippage("BTCUSDT", 1)).toBeNull();
    expect(saved()).toEqual({});
  });

  it("starts afresh on an entry from flat", async () => {
    const m = await load(JSON.stringify({ BTCUSDT: { qty: 3, weightedUsd: 3, weightedRef: 300 } }));
    m.recordEntryFill("BTCUSDT", 2, 100, 99.9, "SELL", true);
    expect(saved()).toEqual({
      BTCUSDT: { qty: 2, weightedUsd: expect.closeTo(0.2, 9), weightedRef: 200 },
    });
  });

  it("survives a restart and ignores fills it cannot measure", async () => {
    const m = await load(
      JSON.stringify({ ETHUSDT: { qty: 2, weightedUsd: -0.4, weightedRef: 20 } }),
    );
    m.recordEntryFill("ETHUSDT", 0, 10, 10.1, "BUY");
    m.recordEntryFill("ETHUSDT", 1, 0, 10.1, "BUY");
    m.recordEntryFill("ETHUSDT", 1, 10, 0, "BUY");
    expect(m.takeEntrySlippage("ETHUSDT", 1)).toEqual({ usd: -0.2, bps: -200 });
    expect(m.takeEntrySlippage("ETHUSDT", 0)).toBeNull();
    expect(m.takeEntrySlippage("SOLUSDT", 1)).toBeNull();
  });

  it.each([
    ["bad JSON", "{oops"],
    ["a list", "[1]"],
    [
      "a malformed record",
      JSON.stringify({ BTCUSDT: { qty: "1", weightedUsd: 0, weightedRef: 1 } }),
    ],
  ])("reads %s as empty", async (_name, stored) => {
    const m = await load(stored);
    expect(m.takeEntrySlippage("BTCUSDT", 1)).toBeNull();
  });

  it("keeps the record for the page's life when the write fails", async () => {
    const m = await load();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    m.recordEntryFill("BTCUSDT", 1, 100, 100.2, "BUY", true);
    expect(m.takeEntrySlippage("BTCUSDT", 1)?.usd).toBeCloseTo(0.2, 9);
  });
});
