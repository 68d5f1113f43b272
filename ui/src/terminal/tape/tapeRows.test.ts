import { describe, expect, it } from "vitest";
import type { RawTrade } from "../../market/book/tradeList";
import { classifyPrintSize, filterAndAggregate } from "./tapeRows";

const buy = (price: number, qty: number, ts: number): RawTrade => ({
  price,
  qty,
  ts,
  isBuyerMaker: false,
});
const sell = (price: number, qty: number, ts: number): RawTrade => ({
  price,
  qty,
  ts,
  isBuyerMaker: true,
});

describe("filterAndAggregate", () => {
  it("price mode merges only consecutive prints of one price and side, newest row first", () => {
    const rows = filterAndAggregate(
      [buy(100, 1, 1), buy(100, 2, 2), buy(101, 1, 3), buy(100, 4, 4)],
      0,
      0,
      "price",
    );
    expect(rows.map((r) => [r.price, r.qty, r.ts])).toEqual([
      [100, 4, 4],
      [101, 1, 3],
      [100, 3, 2],
    ]);
    // A sell at the same price ends the run as well.
    const split = filterAndAggregate(
      [buy(100, 1, 1), sell(100, 1, 2), buy(100, 1, 3)],
      0,
      0,
      "price",
    );
    expect(split.map((r) => r.side)).toEqual(["buy", "sell", "buy"]);
  });

  it.each([
    ["one ms, one price and side", [buy(100, 1, 5), buy(100, 2, 5)], 0, [[100, 3]]],
    [
      "one ms, two prices",
      [buy(100, 1, 5), buy(101, 2, 5)],
      0,
      [
        [100, 1],
        [101, 2],
      ],
    ],
    ["one second window", [buy(100, 1, 1000), buy(102, 1, 1999)], 1000, [[20404 / 202, 2]]],
    [
      "sides stay apart",
      [buy(100, 1, 1000), sell(100, 1, 1001)],
      1000,
      [
        [100, 1],
        [100, 1],
      ],
    ],
  ] as const)("time mode: %s", (_name, prints, windowMs, want) => {
    const rows = filterAndAggregate(prints, 0, windowMs, "time");
    expect(rows).toHaveLength(want.length);
    rows.forEach((r, i) => {
      expect(r.price).toBeCloseTo(want[i]![0], 10);
      expect(r.qty).toBe(want[i]![1]);
    });
  });

  it("time mode lists newest first and keeps first-seen order on equal times", () => {
    const rows = filterAndAggregate([buy(100, 1, 7), buy(101, 1, 9), sell(99, 1, 7)], 0);
    expect(rows.map((r) => r.price)).toEqual([101, 100, 99]);
  });

  it("the dollar filter keeps prints at or above it", () => {
    const rows = filterAndAggregate([buy(100_000, 0.005, 1), buy(100_000, 0.02, 2)], 1000);
    expect(rows.map((r) => r.qty)).toEqual([0.02]);
    expect(filterAndAggregate([buy(10, 100, 1)], 1000)).toHaveLength(1);
  });
});

describe("classifyPrintSize", () => {
  it.each([
    [24_999, "normal"],
    [25_000, "big"],
    [99_999, "big"],
    [100_000, "huge"],
    [500_000, "massive"],
  ] as const)("%d $ is %s", (usd, size) => {
    expect(classifyPrintSize(usd, 25_000, 100_000, 500_000)).toBe(size);
  });
});
