// The pure steps of a symbol trading session: how its own orders become ladder markers, how the
// exchange's conditional orders become the shown stop and take-profit ladder, which trade prints
// are the session's, the fill's slippage text, and the journal record of a closed trade.

import { feedEventMatchesKey } from "../../prefs/marketPref";
import { isStopEntryId, protectiveRowId, type TrackedOrder } from "../stores/openOrdersModel";
import type { Print } from "./feedBatcher";

export interface TpLeg {
  price: number;
  qty: number;
}

/** One own-order marker of the ladder. */
export interface LadderMarker {
  price: number;
  side: "BUY" | "SELL";
  qty: number;
  kind: "SL" | "TP" | "LIMIT";
  pending: boolean;
  orderId: string;
}

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const text = (v: unknown): string => (typeof v === "string" ? v : "");

/** The own-order markers of the ladder, one per open-order row. */
export function ladderMarkers(
  orders: readonly TrackedOrder[],
  draft: { sl: number | null; tp: number | null },
): LadderMarker[] {
  return orders.map((o) => {
    const id = o.orderId ?? "";
    let kind: LadderMarker["kind"] = "LIMIT";
    if (o.price > 0 && (o.type === "STOP_MARKET" || id.endsWith(":sl"))) kind = "SL";
    else if (o.price > 0 && (o.type === "TAKE_PROFIT_MARKET" || id.endsWith(":tp"))) kind = "TP";
    else if (draft.sl !== null && draft.sl === o.price) kind = "SL";
    else if (draft.tp !== null && draft.tp === o.price) kind = "TP";
    return {
      price: o.price,
      side: o.side,
      qty: o.qty,
      kind,
      pending: o.status === "PENDING",
      orderId: id,
    };
  });
}

/** The fill notification's slippage text; empty under half a basis point. */
export function slippageText(bps: number, usd: number): string {
  if (!(Math.abs(bps) >= 0.5)) return "";
  return ` · slip ${usd >= 0 ? "+" : "\u2212"}${Math.abs(bps).toFixed(1)}bp`;
}

export interface ConditionalPicture {
  rows: TrackedOrder[];
  activeSl: number | null;
  activeTp: number | null;
  /** Take-profit legs nearest the entry first, same triggers merged; null unless more than one. */
  legs: TpLeg[] | null;
}

/** Of several closing stops, the one the market reaches first, which is the one that closes the
 *  position: the highest sell stop under a long, the lowest buy stop over a short. Two rest
 *  while a stop is moved by placing the new one before cancelling the old (as the position
 *  guard does), and for good when that cancel fails; the venue's listing order says nothing. */
function firstToTrigger(stops: readonly TrackedOrder[]): TrackedOrder | undefined {
  const side = stops[0]?.side;
  return stops
    .filter((o) => o.side === side)
    .reduce<TrackedOrder | undefined>(
      (best, o) =>
        best === undefined || (side === "SELL" ? o.price > best.price : o.price < best.price)
          ? o
          : best,
      undefined,
    );
}

/** The full set of a symbol's conditional orders (`algoOrdersUpdate`). The program's own stop
 *  entry ("hta-") is a resting entry, never the position's stop; rows keep the time they were
 *  first seen, so a resting stop is not taken for a fresh one on every snapshot. */
export function conditionalOrders(
  symbol: string,
  payload: unknown,
  firstSeen: ReadonlyMap<string, number>,
  now: number,
  positionEntry: number | undefined,
): ConditionalPicture {
  const orders = (Array.isArray(payload) ? (payload as unknown[]) : []).filter(
    (o): o is Record<string, unknown> => typeof o === "object" && o !== null,
  );
  const rows: TrackedOrder[] = orders.map((o) => {
    const id = text(o.clientAlgoId);
    const type = text(o.orderType);
    const entry = isStopEntryId(id);
    const orderId = entry ? id : protectiveRowId(id, type === "TAKE_PROFIT_MARKET" ? type : "");
    return {
      orderId,
      symbol,
      type,
      side: o.side === "SELL" ? "SELL" : "BUY",
      price: num(o.triggerPrice),
      qty: num(o.qty),
      filledQty: 0,
      status: entry ? "PENDING" : "NEW",
      createdAt: firstSeen.get(orderId) ?? now,
    };
  });
  const stop = firstToTrigger(
    rows.filter((o) => o.type === "STOP_MARKET" && !isStopEntryId(o.orderId)),
  );
  const tps = rows.filter((o) => o.type === "TAKE_PROFIT_MARKET");
  if (positionEntry !== undefined) {
    tps.sort((a, b) => Math.abs(a.price - positionEntry) - Math.abs(b.price - positionEntry));
  }
  const legs: TpLeg[] = [];
  for (const t of tps) {
    const same = legs.find((l) => l.price === t.price);
    if (same) same.qty += t.qty;
    else legs.push({ price: t.price, qty: t.qty });
  }
  return {
    rows,
    activeSl: stop?.price ?? null,
    activeTp: tps[0]?.price ?? null,
    legs: legs.length > 1 ? legs : null,
  };
}

/** The journal record of a venue's closed trade (`VenueClosedTrade`), as the service stores it. */
export function journalTrade(c: Record<string, unknown>, symbol: string, venue: string) {
  const entry = num(c.entry);
  const sizeUsd = Math.abs(num(c.qty) * entry);
  const pnlUsd = num(c.pnlUsd);
  const openTime = num(c.openTime);
  const closeTime = num(c.closeTime);
  return {
    extId: text(c.extId),
    symbol: text(c.symbol) || symbol,
    side: text(c.side),
    entry,
    exit: num(c.exit),
    sizeUsd,
    pnlUsd,
    pnlPct: sizeUsd === 0 ? 0 : (pnlUsd / sizeUsd) * 100,
    openTime,
    closeTime,
    holdSec: Math.max(0, Math.round((closeTime - openTime) / 1000)),
    tags: venue,
  };
}

/** The prints of a `tapeTrade` batch that belong to this symbol and feed venue. */
export function printsOf(payload: unknown, symbol: string, venue: string): Print[] {
  if (!Array.isArray(payload)) return [];
  const out: Print[] = [];
  for (const raw of payload as unknown[]) {
    if (typeof raw !== "object" || raw === null) continue;
    const t = raw as Record<string, unknown>;
    if (!feedEventMatchesKey(t, symbol, venue)) continue;
    if (typeof t.price !== "number" || typeof t.qty !== "number") continue;
    out.push({
      price: t.price,
      qty: t.qty,
      isBuyerMaker: t.isBuyerMaker === true,
      ts: typeof t.ts === "number" ? t.ts : 0,
      orderType: text(t.orderType),
    });
  }
  return out;
}
