// Today's result and the open position's profit on one edge of a ladder, for traders who keep the
// profit widget by the book rather than in the title row: the same figures the title row shows.

import { useSyncExternalStore } from "react";
import { tr } from "@halvern/ui";
import { useTradeMode } from "../../prefs/tradeMode";
import { getUiPrefs, subscribeUiPrefs } from "../../prefs/uiPrefs";
import { formatPnl, pnlColor } from "../../shared/format";
import { dayResultLabel, dayResultTip, dayResultValue, useDayResult } from "../dayResult";

export interface PnlStripProps {
  /** The ladder's open position profit, null without a position. */
  uPnl: number | null;
  edge: "top" | "bottom";
}

function Figure({ label, value, tip }: { label: string; value: number | null; tip?: string }) {
  const shown = value === null ? null : formatPnl(value);
  return (
    <span className="ht-pnl-strip__figure" data-tip={tip}>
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

// Split off so that a hidden strip does not start or follow the day's figure.
function Shown({ uPnl, edge }: PnlStripProps) {
  const paper = useTradeMode() === "virtual";
  const day = useDayResult(paper);
  return (
    <div className="ht-pnl-strip" data-edge={edge} data-paper={paper || undefined}>
      {paper ? <span className="ht-pnl-strip__label">{tr("PAPER")}</span> : null}
      <Figure label={dayResultLabel()} value={dayResultValue(day)} tip={dayResultTip()} />
      <Figure label={tr("uPnL")} value={uPnl} />
    </div>
  );
}
