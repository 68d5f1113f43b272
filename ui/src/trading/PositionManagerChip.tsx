// The hand-over chip of a position: offered while the Position Manager is available for it.
// A click hands the position over through the dialog, or, once handed over, asks before it stops
// the manager (its orders stay on Binance as they are). The chart's entry line offers the same.

import { useState, type ReactNode } from "react";
import { Button, tr } from "@halvern/ui";
import { confirmDialog } from "../app/dialogs";
import { ManagePositionDialog } from "./ManagePositionDialog";
import { useGuardOf } from "./positionGuard";
import { manageSummary } from "./serverManage";
import type { SymbolTradingSession } from "./session/symbolSession";

export const RELEASE_FAILED_MS = 6_000;

export interface PositionManagerControl {
  managed: boolean;
  tip: string;
  /** Hands the position over through the dialog, or asks before it stops the manager. */
  onClick: () => void;
  /** The hand-over dialog while it is open, for the caller to render. */
  dialog: ReactNode;
}

/** The chip's behaviour, shared by every place that offers it (the ladder's chip, the chart's
 *  entry line), all on the dock runner's one state; null while no hand-over is offered. */
export function usePositionManagerControl(
  session: SymbolTradingSession,
): PositionManagerControl | null {
  const guard = useGuardOf(session);
  const [open, setOpen] = useState(false);
  if (guard === null || !guard.available) return null;
  const symbol = session.getState().symbol;
  const managed = guard.managed;
  const tip =
    managed !== null
      ? tr("Position Manager on: {m}. Click to stop.", { m: manageSummary(managed) })
      : tr("Hand this position to the Position Manager (kept by the server, 24/7)");
  const onClick = () => {
    if (managed === null) {
      setOpen(true);
      return;
    }
    void confirmDialog({
      title: tr("Position Manager"),
      message: tr("Stop the Position Manager on {s}? Its orders stay on Binance as they are.", {
        s: symbol,
      }),
    }).then((ok) => {
      if (!ok) return;
      guard.release().catch((e: unknown) => {
        session.notif.push(
          {
            kind: "warn",
            title: tr("Position Manager"),
            detail: e instanceof Error ? e.message : String(e),
            symbol,
          },
          RELEASE_FAILED_MS,
        );
      });
    });
  };
  const dialog = open ? (
    <ManagePositionDialog
      symbol={symbol}
      defaults={guard.defaults}
      onSubmit={guard.manage}
      onClose={() => setOpen(false)}
    />
  ) : null;
  return { managed: managed !== null, tip, onClick, dialog };
}

export function PositionManagerChip({ session }: { session: SymbolTradingSession }) {
  const control = usePositionManagerControl(session);
  if (control === null) return null;
  const { managed, tip } = control;
  return (
    <>
      <Button
        size="sm"
        variant={managed ? "buy" : "ghost"}
        data-testid="position-manager-chip"
        data-managed={managed ? "true" : undefined}
        title={tip}
        aria-label={tip}
        onClick={control.onClick}
        style={{ alignSelf: "flex-start", margin: "2px 4px" }}
      >
        {managed ? tr("Position Manager on") : tr("Position Manager")}
      </Button>
      {control.dialog}
    </>
  );
}
