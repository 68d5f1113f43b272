// Trading an idea from its preview: one entry at the idea's price with the draft's quantity and
// order type, the stop, and the quantity split evenly over the targets. The trader confirms the
// whole plan first, because the levels are someone else's.

import type { SituationHint } from "../../services/situation";
import { confirmDialog, type ConfirmOptions } from "../../shared/dialogs";
import { tr } from "@halvern/ui";
import { orderActionsOf, type OrderType, type PlaceOverride } from "../../trading/orderActions";
import { splitQtyEven } from "../../trading/positionSizing";
import { protectiveEditsOf } from "../../trading/protectiveEdits";
import type { SymbolTradingSession } from "../../trading/session/symbolSession";

export interface SituationTradePlan {
  side: "BUY" | "SELL";
  entry: number;
  qty: number;
  orderType: OrderType;
  override: PlaceOverride;
  confirm: ConfirmOptions;
}

export interface SituationTradeInputs {
  hint: SituationHint;
  qty: number;
  orderType: OrderType;
  /** The symbol's lot step; 0 when unknown. */
  step: number;
}

export function situationTradePlan({
  hint,
  qty,
  orderType,
  step,
}: SituationTradeInputs): SituationTradePlan {
  const side = hint.side === "LONG" ? "BUY" : "SELL";
  const tps = hint.tps && hint.tps.length > 0 ? hint.tps : hint.tp !== null ? [hint.tp] : [];
  let message = `${qty} @ ${hint.entry}`;
  if (hint.sl !== null) message += `, SL ${hint.sl}`;
  if (tps.length > 0) message += `, TP ${tps.join(" / ")}`;
  message += ` — ${tr("order type {t}, current ladder qty.", { t: orderType })}`;
  const override: PlaceOverride = { sl: hint.sl };
  if (tps.length > 1) {
    const legs = splitQtyEven(qty, tps.length, step);
    override.tps = tps.map((price, i) => ({ price, qty: legs[i] ?? 0 }));
  } else if (tps.length === 1) {
    override.tp = tps[0];
  }
  return {
    side,
    entry: hint.entry,
    qty,
    orderType,
    override,
    confirm: {
      title: tr("Trade this setup — {side} {s}?", { side, s: hint.symbol }),
      message,
      confirmLabel: tr("Trade it"),
    },
  };
}

export interface SituationTrader {
  place: (
    side: "BUY" | "SELL",
    price: number,
    orderType: OrderType,
    qty: number,
    override: PlaceOverride,
  ) => Promise<unknown>;
  confirm?: (opts: ConfirmOptions) => Promise<boolean>;
}

/** Asks the trader, then places the plan; nothing is sent on a refusal. */
export async function tradeSituationFromHint(
  inputs: SituationTradeInputs,
  { place, confirm = confirmDialog }: SituationTrader,
): Promise<boolean> {
  const plan = situationTradePlan(inputs);
  if (!(await confirm(plan.confirm))) return false;
  await place(plan.side, plan.entry, plan.orderType, plan.qty, plan.override);
  return true;
}

/** The one trade action of a previewed idea (the dock's strip, the cards, the detail view): the
 *  session's draft quantity and order type, its lot step, and its placement, which reports a
 *  refusal in the session's notifications. */
export function tradeHintThrough(
  session: SymbolTradingSession,
  hint: SituationHint,
  confirm?: SituationTrader["confirm"],
): Promise<boolean> {
  const { draft } = session.getState();
  return tradeSituationFromHint(
    {
      hint,
      qty: draft.qty,
      orderType: draft.orderType,
      step: session.filters()?.stepSize ?? 0,
    },
    { place: orderActionsOf(session, protectiveEditsOf(session)).placeAtPrice, confirm },
  );
}
