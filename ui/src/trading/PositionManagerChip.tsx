// The hand-over chip of a position: offered while the Position Manager is available for it.
// A click hands the position over through the dialog, or, once handed over, asks before it stops
// the manager (its orders stay on Binance as they are).

import { useState } from "react";
import { Button, tr } from "@halvern/ui";
import { confirmDialog } from "../app/dialogs";
import { ManagePositionDialog } from "./ManagePositionDialog";
import { useGuardOf } from "./positionGuard";
import { manageSummary } from "./serverManage";
import type { SymbolTradingSession } from "./session/symbolSession";

export const RELEASE_FAILED_MS = 6_000;

export function PositionManagerChip({ session }: { session: SymbolTradingSession }) {
  const guard = useGuardOf(session);
  const [open, setOpen] = useState(false);
  if (guard === null || !guard.available) return null;
  const symbol = session.getState().symbol;
  const managed = guard.managed;
  const tip =
    managed !== null
      ? tr("Position Manager on: {m}. Click to stop.", { m: manageSummary(managed) })
      : tr("Hand this position to the Position Manager (kept by the server, 24/7)");
  const click = () => {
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
  return (
    <>
      <Button
        size="sm"
        variant={managed !== null ? "buy" : "ghost"}
        data-testid="position-manager-chip"
        data-managed={managed !== null ? "true" : undefined}
        title={tip}
        aria-label={tip}
        onClick={click}
        style={{ alignSelf: "flex-start", margin: "2px 4px" }}
      >
        {managed !== null ? tr("Position Manager on") : tr("Position Manager")}
      </Button>
      {open && (
        <ManagePositionDialog
          symbol={symbol}
          defaults={guard.defaults}
          onSubmit={guard.manage}
          onClose={() => setOpen(false)}
        />
      )}
    </>
  );
}
