// The working orders of the chart's coin as lines over the price pane, as its ladder shows them:
// every resting entry (limit or stop entry) and, while no position block draws them, the
// protective stops and targets too. Plain data, so the overlay only lays them out.

import { formatTagPrice, tagWidth } from "./positionBlock";

/** One working order as the session tracks it. */
export interface ChartOrderRow {
  orderId: string;
  type: string;
  side: "BUY" | "SELL";
  price: number;
  qty: number;
  status: string;
}

export type OrderLineKind = "limit" | "stop" | "sl" | "tp";

export interface OrderLine {
  id: string;
  kind: OrderLineKind;
  side: "BUY" | "SELL";
  price: number;
  text: string;
  width: number;
}

/** A position's own stop or target: a resting stop (a stop entry is "PENDING" until it
 *  triggers) or any take-profit. */
export function isProtective(row: ChartOrderRow): boolean {
  return (
    (row.type === "STOP_MARKET" && row.status !== "PENDING") || row.type === "TAKE_PROFIT_MARKET"
  );
}

function kindOf(row: ChartOrderRow): OrderLineKind {
  if (row.type === "TAKE_PROFIT_MARKET") return "tp";
  if (row.type === "STOP_MARKET") return row.status === "PENDING" ? "stop" : "sl";
  return "limit";
}

const WORD: Record<OrderLineKind, string> = { limit: "LIMIT", stop: "STOP", sl: "SL", tp: "TP" };

/** The lines of the working orders, nearest the top first; `blockDrawn` leaves the protective
 *  ones to the position block. A quantity of 0 is a closing order and reads "all". */
export function orderLines(
  rows: readonly ChartOrderRow[],
  blockDrawn: boolean,
  qtyText: (qty: number) => string,
): OrderLine[] {
  return rows
    .filter((r) => r.price > 0 && Number.isFinite(r.price) && !(blockDrawn && isProtective(r)))
    .map((r) => {
      const kind = kindOf(r);
      const text = `${formatTagPrice(r.price)}  ${r.side} ${WORD[kind]}  ${r.qty > 0 ? qtyText(r.qty) : "all"}`;
      return { id: r.orderId, kind, side: r.side, price: r.price, text, width: tagWidth(text) };
    })
    .sort((a, b) => b.price - a.price);
}
