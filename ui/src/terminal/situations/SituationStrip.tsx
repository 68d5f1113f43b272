// The terminal's line for a shared idea the trader jumped to: its plan at a glance, the trade
// action (asks first) and a way to put the preview away.

import { tr } from "@halvern/ui";
import type { SituationHint } from "../../services/situation";
import { fmtPrice } from "./model";
import "./situations.css";

export interface SituationStripProps {
  hint: SituationHint;
  onTrade: () => void;
  onDismiss: () => void;
}

export function SituationStrip({ hint, onTrade, onDismiss }: SituationStripProps) {
  const tps = hint.tps && hint.tps.length > 0 ? hint.tps : hint.tp !== null ? [hint.tp] : [];
  return (
    <div className="st-strip" data-situation-strip={hint.symbol}>
      <span className={hint.side === "LONG" ? "st-tone-bull" : "st-tone-bear"}>{hint.side}</span>
      <b>{hint.symbol}</b>
      <span>
        {tr("ENTRY")} {fmtPrice(hint.entry)}
      </span>
      {hint.sl !== null && <span className="st-tone-bear">SL {fmtPrice(hint.sl)}</span>}
      {tps.length > 0 && (
        <span className="st-tone-bull">TP {tps.map((t) => fmtPrice(t)).join(" / ")}</span>
      )}
      {hint.result && <span className="st-dim">{hint.result}</span>}
      <span className="st-grow" />
      <button type="button" className="st-chip" onClick={onTrade}>
        {tr("Trade")}
      </button>
      <button
        type="button"
        className="st-iconbtn"
        aria-label={tr("Hide the situation preview")}
        onClick={onDismiss}
      >
        ×
      </button>
    </div>
  );
}
