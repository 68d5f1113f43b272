// The main window's dock and the webhook signals: every "ht:signal" becomes a warning in the
// session's lane; with orders allowed, a BUY or SELL for the active symbol becomes a market order
// of the draft quantity through the ordinary order path, so the confirmation, the trading mode,
// the automatic stop and the risk gate all apply as they do to a keyboard order.

import { useEffect } from "react";
import type { NotifInput } from "../services/notifications";
import { SIGNAL_EVENT, type SignalDetail } from "../terminal/signalServer";
import { orderActionsOf } from "../trading/orderActions";
import { protectiveEditsOf } from "../trading/protectiveEdits";
import type { SymbolTradingSession } from "../trading/session/symbolSession";

export const SIGNAL_NOTICE_MS = 8000;
const TITLE_MAX = 60;
const DETAIL_MAX = 120;

/** The warning a signal shows. The payload is outside input: it is shown as text only. */
export function signalNotice(detail: SignalDetail): NotifInput {
  const notice: NotifInput = {
    kind: "warn",
    title: `Signal: ${detail.message}`.slice(0, TITLE_MAX),
    detail:
      detail.symbol !== ""
        ? detail.symbol
        : (JSON.stringify(detail.raw) ?? "").slice(0, DETAIL_MAX),
  };
  if (detail.symbol !== "") notice.symbol = detail.symbol;
  return notice;
}

export interface SignalOrder {
  side: "BUY" | "SELL";
  price: number;
  qty: number;
}

export interface SignalMarket {
  symbol: string;
  bestBid: number | null;
  bestAsk: number | null;
  draftQty: number;
}

const usable = (v: number | null): v is number => v !== null && Number.isFinite(v) && v > 0;

function sideOf(raw: unknown): string {
  if (typeof raw !== "object" || raw === null) return "";
  const r = raw as Record<string, unknown>;
  const side = r.side ?? r.action;
  return side === undefined || side === null ? "" : String(side).toUpperCase();
}

/** The order a signal asks for on this market, or null when it only notifies. */
export function signalOrder(detail: SignalDetail, market: SignalMarket): SignalOrder | null {
  if (detail.allowOrders !== true || detail.symbol === "" || detail.symbol !== market.symbol) {
    return null;
  }
  const side = sideOf(detail.raw);
  if (side !== "BUY" && side !== "SELL") return null;
  const { bestBid: bid, bestAsk: ask } = market;
  const price =
    usable(bid) && usable(ask) ? (bid + ask) / 2 : usable(bid) ? bid : usable(ask) ? ask : null;
  if (price === null || !(market.draftQty > 0)) return null;
  return { side, price, qty: market.draftQty };
}

/** One signal in the dock: its notice in the session's lane, and its order when it asks for one. */
export function actOnSignal(session: SymbolTradingSession, detail: SignalDetail): void {
  session.notif.push(signalNotice(detail), SIGNAL_NOTICE_MS);
  const state = session.getState();
  const order = signalOrder(detail, {
    symbol: state.symbol,
    bestBid: session.model.bestBid(),
    bestAsk: session.model.bestAsk(),
    draftQty: state.draft.qty,
  });
  if (order === null) return;
  const actions = orderActionsOf(session, protectiveEditsOf(session));
  void actions.placeAtPrice(order.side, order.price, "MARKET", order.qty);
}

/** Follows "ht:signal" for the dock's session while `enabled` (the main window's dock). */
export function useSignalOrders(session: SymbolTradingSession, enabled: boolean): void {
  useEffect(() => {
    if (!enabled) return;
    const onSignal = (e: Event) => {
      const detail = (e as CustomEvent<SignalDetail>).detail;
      if (typeof detail === "object" && detail !== null) actOnSignal(session, detail);
    };
    window.addEventListener(SIGNAL_EVENT, onSignal);
    return () => window.removeEventListener(SIGNAL_EVENT, onSignal);
  }, [session, enabled]);
}
