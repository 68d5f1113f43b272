// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type InstalledFakeIpc } from "../../shared/ipcFake";

// The store lives for the page: each case loads a fresh copy of it on a fresh fake core.
let fake: InstalledFakeIpc;
let store: typeof import("./bigTrades");

beforeEach(async () => {
  vi.resetModules();
  localStorage.clear();
  fake = installFakeIpc({});
  store = await import("./bigTrades");
});
afterEach(() => fake.uninstall());

const print = (price: number, qty: number, extra: Record<string, unknown> = {}) => ({
  symbol: "BTCUSDT",
  price,
  qty,
  ts: 1_700_000_123_456,
  ...extra,
});

describe("getBigTrades", () => {
  it("keeps the prints of $10,000 and more, sided by the flag, else by the tick rule", () => {
    expect(store.getBigTrades("BTCUSDT")).toEqual([]);
    fake.emit("tapeTrade", [
      print(9_999, 1, { isBuyerMaker: false }), // below the floor, but it sets the previous price
      print(10_000, 1, { isBuyerMaker: true }),
      print(10_000, 1), // at the previous price: bought
      print(9_000, 2), // below it: sold
      print(9_500, 2), // above it: bought
      print(5_000, 2, { isBuyerMaker: false }),
      print(20_000, 0.5, { isBuyerMaker: false, venue: "binance" }),
    ]);
    expect(store.getBigTrades("BTCUSDT")).toEqual([
      { time: 1_700_000_123, price: 10_000, usd: 10_000, side: "sell" },
      { time: 1_700_000_123, price: 10_000, usd: 10_000, side: "buy" },
      { time: 1_700_000_123, price: 9_000, usd: 18_000, side: "sell" },
      { time: 1_700_000_123, price: 9_500, usd: 19_000, side: "buy" },
      { time: 1_700_000_123, price: 5_000, usd: 10_000, side: "buy" },
      { time: 1_700_000_123, price: 20_000, usd: 10_000, side: "buy" },
    ]);
  });

  it("takes only the symbol's candle venue and well-formed prints", () => {
    store.getBigTrades("ETHUSDT");
    fake.emit("tapeTrade", [
      print(50_000, 1, { venue: "bybit" }), // another venue than the candles'
      print(50_000, 1, { venue: "binance-spot" }),
      { symbol: "BTCUSDT", price: "50000", qty: 1, ts: 1 },
      { symbol: "BTCUSDT", price: 50_000, qty: Number.NaN, ts: 1 },
      { symbol: "BTCUSDT", price: 50_000, qty: 1 },
      null,
      print(50_000, 1, { symbol: "ETHUSDT" }),
    ]);
    fake.emit("tapeTrade", { symbol: "BTCUSDT", price: 50_000, qty: 1, ts: 1 }); // not a batch
    expect(store.getBigTrades("BTCUSDT")).toEqual([]);
    expect(store.getBigTrades("ETHUSDT").map((t) => t.usd)).toEqual([50_000]);
  });

  it("keeps at most 20,000 prints of a symbol, dropping the oldest", () => {
    store.getBigTrades("BTCUSDT");
    const batch = Array.from({ length: store.MAX_BIG_TRADES + 1 }, (_, i) =>
      print(10_000 + i, 1, { ts: i * 1000, isBuyerMaker: false }),
    );
    fake.emit("tapeTrade", batch);
    const kept = store.getBigTrades("BTCUSDT");
    expect(kept).toHaveLength(store.MAX_BIG_TRADES);
    expect(kept[0]?.time).toBe(1);
    expect(kept[kept.length - 1]?.time).toBe(store.MAX_BIG_TRADES);
  });

  it("attaches to the tape once, on first use", () => {
    fake.emit("tapeTrade", [print(50_000, 1)]);
    expect(store.getBigTrades("BTCUSDT")).toEqual([]); // before first use nothing is seen
    store.getBigTrades("BTCUSDT");
    fake.emit("tapeTrade", [print(50_000, 1)]);
    expect(store.getBigTrades("BTCUSDT")).toHaveLength(1);
  });
});
