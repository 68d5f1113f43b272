// What a trading panel shows of the paper account for its symbol: the position with its open
// profit, the resting paper orders with their brackets, the position's protection as rows, and
// the levels and ladder the panel draws. Pure and cheap: it is rebuilt on every change of the
// paper account, which without a fill is up to four times a second.

import type { VOrder, VPosition } from "../paper/paperEngine";
import type { TrackedOrder } from "../stores/openOrdersModel";
import type { TpLeg } from "./sessionRules";

const FLAT = 1e-9;

export interface PaperView {
  position: { size: number; entry: number; unrealizedPnl: number } | null;
  openOrders: TrackedOrder[];
  activeSl: number | null;
  activeTp: number | null;
  /** The position's take-profit legs nearest the entry first; null unless more than one. */
  tpLegs: TpLeg[] | null;
}

const opposite = (side: "BUY" | "SELL"): "BUY" | "SELL" => (side === "BUY" ? "SELL" : "BUY");

export function paperView(
  symbol: string,
  position: VPosition | null,
  orders: readonly VOrder[],
  unrealizedPnl: number,
  now: number,
): PaperView {
  const held = position !== null && Math.abs(position.size) > FLAT ? position : null;
  const rows: TrackedOrder[] = [];
  const row = (
    orderId: string,
    type: string,
    side: "BUY" | "SELL",
    price: number,
    qty: number,
    status: string,
    createdAt: number,
  ): void => {
    rows.push({ orderId, symbol, type, side, price, qty, filledQty: 0, status, createdAt });
  };
  for (const o of orders) {
    const status = o.status === "PENDING" ? "PENDING" : "NEW";
    row(o.orderId, o.type, o.side, o.price, o.qty, status, o.createdAt);
    const exit = opposite(o.side);
    if (o.sl !== null)
      row(`${o.orderId}:sl`, "STOP_MARKET", exit, o.sl, o.qty, "PENDING", o.createdAt);
    if (o.tp !== null) {
      row(`${o.orderId}:tp`, "TAKE_PROFIT_MARKET", exit, o.tp, o.qty, "PENDING", o.createdAt);
    }
  }
  let tpLegs: TpLeg[] | null = null;
  if (held !== null) {
    const exit = held.size > 0 ? "SELL" : "BUY";
    const qty = Math.abs(held.size);
    const at = held.openedAt > 0 ? held.openedAt : now;
    if (held.sl !== null) row(`${symbol}:pos:sl`, "STOP_MARKET", exit, held.sl, qty, "NEW", at);
    const legs = held.tps ?? [];
    if (legs.length > 0) {
      legs.forEach((l, i) => {
        row(`${symbol}:pos:tp${i}`, "TAKE_PROFIT_MARKET", exit, l.price, l.qty, "NEW", at);
      });
      if (legs.length > 1) {
        tpLegs = [...legs].sort(
          (a, b) => Math.abs(a.price - held.entry) - Math.abs(b.price - held.entry),
        );
      }
    } else if (held.tp !== null) {
      row(`${symbol}:pos:tp`, "TAKE_PROFIT_MARKET", exit, held.tp, qty, "NEW", at);
    }
  }
  // Where the position has no level of its own, the one the first resting entry carries shows.
  const bracket = orders.find((o) => o.status === "PENDING" && (o.sl !== null || o.tp !== null));
  return {
    position: held === null ? null : { size: held.size, entry: held.entry, unrealizedPnl },
    openOrders: rows,
    activeSl: held?.sl ?? bracket?.sl ?? null,
    activeTp: held?.tp ?? bracket?.tp ?? null,
    tpLegs,
  };
}
