// The day's and the open position's profit on one edge of a ladder, for traders who keep the
// profit widget by the book rather than in the title row. The day figure is the risk gate's.

import { useSyncExternalStore } from "react";
import { tr } from "@halvern/ui";
import { getUiPrefs, subscribeUiPrefs } from "../../app/uiPrefs";
import { formatPnl, pnlColor } from "../../shared/format";
import { useRiskLock } from "../riskLock";

export interface PnlStripProps {
  /** The ladder's open position profit, null without a position. */
  uPnl: number | null;
  edge: "top" | "bottom";
}

function Figure({ label, value }: { label: string; value: number | null }) {
  const shown = value === null ? null : formatPnl(value);
  return (
    <span className="ht-pnl-strip__figure">
      <span className="ht-pnl-strip__label">{label}</span>
      <span className="num" style={{ color: pnlColor(shown?.sign ?? "zero") }}>
        {shown?.text ?? "—"}
      </span>
    </span>
  );
}

export function PnlStrip({ uPnl, edge }: PnlStripProps) {
  const prefs = useSyncExternalStore(subscribeUiPrefs, getUiPrefs);
  const shown = prefs.pnlWidget && prefs.pnlWidgetPos === `ladder-${edge}`;
  return shown ? <Shown uPnl={uPnl} edge={edge} /> : null;
}

// Split off so that a hidden strip does not start or follow the risk gate's copy.
function Shown({ uPnl, edge }: PnlStripProps) {
  const risk = useRiskLock();
  return (
    <div className="ht-pnl-strip" data-edge={edge}>
      <Figure label={tr("Day")} value={risk.dailyPnlUsd} />
      <Figure label={tr("uPnL")} value={uPnl} />
    </div>
  );
}
