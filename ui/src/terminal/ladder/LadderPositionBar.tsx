// The ladder's position card: the shared position bar fed from the panel's trading session, with
// the take-profit legs seen so far for this position, the live price only when the last trade is
// this coin's, and a close button that asks before it flattens (and notes the closing in the
// position log).

import { useState, useSyncExternalStore } from "react";
import { tr } from "@halvern/ui";
import { confirmDialog } from "../../shared/dialogs";
import { getInstrumentPrefs, subscribeInstrumentPrefs } from "../../prefs/instrumentPrefs";
import { formatPrice, formatQty } from "../../shared/format";
import { logPositionHide } from "../../trading/position/positionDebug";
import type { SessionState } from "../../trading/session/sessionState";
import { PositionBar } from "../positions/PositionBar";
import { fmtSignedUsd, livePnlUsd, type KeepClear } from "../positions/positionBar";
import { NO_LEGS, nextSeenLegs, type LegSource } from "./ladderPositionLegs";

export interface LadderPositionBarProps {
  symbol: string;
  state: SessionState;
  /** The session's resting take-profit ladder, read with `state.tpLegsVer`. */
  tpLegs: LegSource["legs"];
  tick: number;
  /** Quantity step; 0.001 when the filters are unknown. */
  step: number;
  minRr: number;
  /** The trading state's flatten, which may ask its own confirmation. */
  onFlatten: () => void;
  /** The session's protective edits: a further take-profit leg, and protection with a stop
   *  that many percent from the entry (offered while no stop rests). */
  onAddTp?: () => void;
  onSetSlPct?: (pct: number) => void;
  defaultSlPct?: number;
  /** The order overlay's corner, which the card keeps clear of. */
  keepClearOf?: KeepClear | null;
}

const baseAsset = (symbol: string): string => symbol.replace(/(USDT|USDC)$/, "");

export function LadderPositionBar(p: LadderPositionBarProps) {
  const { symbol, state } = p;
  const prefs = useSyncExternalStore(subscribeInstrumentPrefs, getInstrumentPrefs);
  const src: LegSource = { position: state.position, legs: p.tpLegs, activeTp: state.activeTp };
  const key = JSON.stringify([state.position, state.activeTp, state.tpLegsVer, p.tpLegs]);
  const [seen, setSeen] = useState({ key: "", legs: NO_LEGS });
  // Each change of the position or its targets is one reconciling step.
  if (seen.key !== key) setSeen({ key, legs: nextSeenLegs(seen.legs, src) });

  const pos = state.position;
  if (pos === null || pos.size === 0) return null;
  const price = state.lastTrade?.symbol === symbol ? state.lastTrade.price : null;
  const pnl = livePnlUsd(pos.entry, pos.size, price);
  const close = () => {
    void confirmDialog({
      title: tr("Close position?"),
      message: tr("Close {s} at market now?", { s: symbol }),
      confirmLabel: tr("Close at market"),
      tone: "danger",
    }).then((ok) => {
      if (!ok) return;
      logPositionHide(symbol, "closed at market from the ladder's position card", pos);
      p.onFlatten();
    });
  };
  return (
    <PositionBar
      side={pos.size > 0 ? "LONG" : "SHORT"}
      entry={pos.entry}
      price={price}
      sl={state.activeSl}
      tps={seen.legs.legs}
      size={Math.abs(pos.size)}
      qtyLabel={formatQty(Math.abs(pos.size), p.step)}
      fmtPrice={(v) => formatPrice(v, p.tick)}
      fmtTpSize={(q) => `${formatQty(q, p.step)} ${baseAsset(symbol)}`}
      pnlUsdLabel={pnl === null ? "—" : fmtSignedUsd(pnl)}
      feeBps={prefs.commissionBps[symbol]}
      slFlash={state.slFlash}
      minRr={p.minRr}
      onClose={close}
      onAddTp={p.onAddTp}
      onSetSlPct={p.onSetSlPct}
      defaultSlPct={p.defaultSlPct}
      dragKey="ladder"
      keepClearOf={p.keepClearOf ?? null}
    />
  );
}
