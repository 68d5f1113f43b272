import { describe, expect, it } from "vitest";
import type { VOrder, VPosition } from "../paper/paperEngine";
import { paperView } from "./paperMirror";

const NOW = 1_700_000_000_000;
const order = (over: Partial<VOrder>): VOrder => ({
  orderId: "v1-1",
  symbol: "BTCUSDT",
  side: "BUY",
  type: "LIMIT",
  price: 100,
  qty: 2,
  sl: null,
  tp: null,
  tps: null,
  status: "PENDING",
  createdAt: 5,
  ...over,
});
const position = (over: Partial<VPosition>): VPosition => ({
  symbol: "BTCUSDT",
  size: 1,
  entry: 100,
  sl: null,
  tp: null,
  tps: null,
  openedAt: 7,
  ...over,
});
// id, type, side, price, qty, status, createdAt
const rowsOf = (v: ReturnType<typeof paperView>) =>
  v.openOrders.map((r) => [r.orderId, r.type, r.side, r.price, r.qty, r.status, r.createdAt]);

describe("the panel's picture of the paper account", () => {
  it.each([
    {
      name: "a resting entry shows its bracket as its own rows and levels",
      pos: null,
      orders: [order({ sl: 95, tp: 110 })],
      rows: [
        ["v1-1", "LIMIT", "BUY", 100, 2, "PENDING", 5],
        ["v1-1:sl", "STOP_MARKET", "SELL", 95, 2, "PENDING", 5],
        ["v1-1:tp", "TAKE_PROFIT_MARKET", "SELL", 110, 2, "PENDING", 5],
      ],
      levels: [95, 110],
      legs: null,
    },
    {
      name: "a short's protection is on the buy side with its whole size",
      pos: position({ size: -3, sl: 105, tp: 90 }),
      orders: [],
      rows: [
        ["BTCUSDT:pos:sl", "STOP_MARKET", "BUY", 105, 3, "NEW", 7],
        ["BTCUSDT:pos:tp", "TAKE_PROFIT_MARKET", "BUY", 90, 3, "NEW", 7],
      ],
      levels: [105, 90],
      legs: null,
    },
    {
      name: "a ladder is one row per leg, nearest the entry first in the ladder mirror",
      pos: position({
        tps: [
          { price: 110, qty: 0.5 },
          { price: 105, qty: 0.5 },
        ],
        tp: 105,
        openedAt: 0,
      }),
      orders: [],
      rows: [
        ["BTCUSDT:pos:tp0", "TAKE_PROFIT_MARKET", "SELL", 110, 0.5, "NEW", NOW],
        ["BTCUSDT:pos:tp1", "TAKE_PROFIT_MARKET", "SELL", 105, 0.5, "NEW", NOW],
      ],
      levels: [null, 105],
      legs: [
        { price: 105, qty: 0.5 },
        { price: 110, qty: 0.5 },
      ],
    },
    {
      name: "a position without a stop takes the one the next entry carries",
      pos: position({ tp: 120 }),
      orders: [order({ status: "OPEN", sl: 80 }), order({ orderId: "v2-2", sl: 90, tp: 130 })],
      rows: [
        ["v1-1", "LIMIT", "BUY", 100, 2, "NEW", 5],
        ["v1-1:sl", "STOP_MARKET", "SELL", 80, 2, "PENDING", 5],
        ["v2-2", "LIMIT", "BUY", 100, 2, "PENDING", 5],
        ["v2-2:sl", "STOP_MARKET", "SELL", 90, 2, "PENDING", 5],
        ["v2-2:tp", "TAKE_PROFIT_MARKET", "SELL", 130, 2, "PENDING", 5],
        ["BTCUSDT:pos:tp", "TAKE_PROFIT_MARKET", "SELL", 120, 1, "NEW", 7],
      ],
      levels: [90, 120],
      legs: null,
    },
    {
      name: "float dust is no position",
      pos: position({ size: 1e-12, sl: 95 }),
      orders: [],
      rows: [],
      levels: [null, null],
      legs: null,
    },
  ])("$name", ({ pos, orders, rows, levels, legs }) => {
    const v = paperView("BTCUSDT", pos, orders, 4.5, NOW);
    expect(rowsOf(v)).toEqual(rows);
    expect([v.activeSl, v.activeTp]).toEqual(levels);
    expect(v.tpLegs).toEqual(legs);
    expect(v.position).toEqual(
      pos === null || Math.abs(pos.size) < 1e-9
        ? null
        : { size: pos.size, entry: pos.entry, unrealizedPnl: 4.5 },
    );
  });
});
