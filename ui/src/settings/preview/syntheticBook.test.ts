import { describe, expect, it } from "vitest";
import { demoOrders, syntheticBook, syntheticPrint } from "./syntheticBook";

describe("the preview ladder's market", () => {
  it("holds 500 levels a side around 61,300 with a wall on each side", () => {
    const book = syntheticBook(12_345);
    expect(book.bids).toHaveLength(500);
    expect(book.asks).toHaveLength(500);
    expect(book.seq).toBe(123);
    const bestBid = book.bids[0]?.[0] ?? 0;
    const bestAsk = book.asks[0]?.[0] ?? 0;
    expect(bestBid).toBeLessThan(61_300);
    expect(bestAsk).toBeGreaterThan(61_300);
    const usd = ([p, q]: [number, number]) => p * q;
    const bidWall = book.bids.filter((l) => usd(l) > 5_000_000).map((l) => l[0]);
    const askWall = book.asks.filter((l) => usd(l) > 4_000_000).map((l) => l[0]);
    expect(bidWall.length).toBeGreaterThan(0);
    expect(bidWall.every((p) => Math.abs(p - 61_300 * 0.996) < 8)).toBe(true);
    expect(askWall.every((p) => Math.abs(p - 61_300 * 1.005) < 8)).toBe(true);
  });

  it.each([
    ["at the mid", 0.5, 61_300, 320_000],
    ["at the low end", 0, 61_300 * 0.999, 20_000],
    ["near the high end", 0.999, 61_300 * 1.000998, 619_400],
  ])("prints %s of its ranges", (_n, r, price, usd) => {
    const p = syntheticPrint(() => r, 0);
    expect(Math.abs(p.price - price)).toBeLessThanOrEqual(0.1);
    expect(p.price * p.qty).toBeCloseTo(usd, 6);
  });

  it.each([
    [0, 61_095, 61_560],
    [3_500, 61_102, 61_567],
    [6 * 3_500, 61_137, 61_602],
    [7 * 3_500, 61_095, 61_560],
  ])("at %i ms trails the stop to %i and the second target to %i", (t, stop, second) => {
    const orders = demoOrders(t);
    expect(orders.map((o) => [o.kind, o.price, o.trailGap ?? null])).toEqual([
      ["SL", stop, 205],
      ["TP", 61_420, null],
      ["TP", second, 160],
      ["TP", 61_720, null],
    ]);
  });
});
