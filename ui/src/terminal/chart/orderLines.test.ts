import { describe, expect, it } from "vitest";
import { orderLines, type ChartOrderRow } from "./orderLines";

const row = (over: Partial<ChartOrderRow>): ChartOrderRow => ({
  orderId: "1",
  type: "LIMIT",
  side: "BUY",
  price: 100,
  qty: 0.01,
  status: "NEW",
  ...over,
});

describe("the chart's working orders", () => {
  const rows = [
    row({ orderId: "lim", price: 95 }),
    row({ orderId: "hta-1", type: "STOP_MARKET", side: "SELL", price: 90, status: "PENDING" }),
    row({ orderId: "x:sl", type: "STOP_MARKET", side: "SELL", price: 97 }),
    row({ orderId: "x:tp", type: "TAKE_PROFIT_MARKET", side: "SELL", price: 110, qty: 0 }),
  ];

  it("draws every working order, top down, with its side, kind and size; a closing one reads all", () => {
    expect(orderLines(rows, false, (q) => q.toFixed(3)).map((l) => [l.id, l.text])).toEqual([
      ["x:tp", "110.00  SELL TP  all"],
      ["x:sl", "97.0000  SELL SL  0.010"],
      ["lim", "95.0000  BUY LIMIT  0.010"],
      ["hta-1", "90.0000  SELL STOP  0.010"],
    ]);
  });

  it("leaves a position's stop and targets to its block, never a resting entry", () => {
    expect(orderLines(rows, true, String).map((l) => l.id)).toEqual(["lim", "hta-1"]);
  });
});
