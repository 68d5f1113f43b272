// The hand-over chip of a position: offered while the Position Manager is available for it.
// A click hands the position over through the dialog, or, once handed over, asks before it stops
// the manager (its orders stay on Binance as they are). The chart's entry line offers the same.
// Beside the ladder's chip, "Log" opens the panel of the service guards' last actions.

import { useCallback, useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { Button, tr } from "@halvern/ui";
import { confirmDialog } from "../shared/dialogs";
import { actionTime, fetchGuardActions, type GuardAction } from "./guardActions";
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

type PanelState =
  | { state: "loading" }
  | { state: "shown"; actions: GuardAction[]; at: number }
  | { state: "failed"; error: string };

/** The account's last guard actions with their times, read from the service when it opens. It
 *  owns the keyboard while open (a modal box), so no hotkey acts on orders behind it; Escape or a
 *  press outside closes it. */
function GuardActionsPanel({
  anchor,
  onClose,
}: {
  anchor: RefObject<HTMLElement | null>;
  onClose: () => void;
}) {
  const [panel, setPanel] = useState<PanelState>({ state: "loading" });
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let live = true;
    fetchGuardActions().then(
      (actions) => live && setPanel({ state: "shown", actions, at: Date.now() }),
      (e: unknown) =>
        live && setPanel({ state: "failed", error: e instanceof Error ? e.message : String(e) }),
    );
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      const t = e.target as Node | null;
      // The button that opened it toggles it itself.
      if (t && (box.current?.contains(t) || anchor.current?.contains(t))) return;
      onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    document.addEventListener("pointerdown", onDown, true);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("pointerdown", onDown, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [anchor, onClose]);
  return (
    <div
      ref={box}
      role="dialog"
      aria-modal="true"
      aria-label={tr("Guard actions")}
      data-testid="guard-actions-panel"
      className="ht-guard-actions"
      style={{
        margin: "2px 4px",
        padding: "6px 8px",
        maxHeight: 220,
        overflowY: "auto",
        fontSize: 11,
        border: "1px solid var(--ht-border, #333)",
        borderRadius: 4,
        background: "var(--ht-panel, #16181d)",
      }}
    >
      <div style={{ fontWeight: 600, marginBottom: 4 }}>{tr("Guard actions")}</div>
      {panel.state === "loading" && <div>{tr("Loading…")}</div>}
      {panel.state === "failed" && (
        <div style={{ color: "var(--ht-sell, #e5484d)" }}>{panel.error}</div>
      )}
      {panel.state === "shown" && panel.actions.length === 0 && (
        <div>{tr("The service's guards have not acted yet.")}</div>
      )}
      {panel.state === "shown" &&
        panel.actions.map((a, i) => (
          <div key={i} data-kind={a.kind} className="ht-guard-actions__row">
            <span style={{ opacity: 0.7 }}>{actionTime(a.t, panel.at)}</span> {a.symbol} {a.text}
          </div>
        ))}
    </div>
  );
}

export function PositionManagerChip({ session }: { session: SymbolTradingSession }) {
  const control = usePositionManagerControl(session);
  const [log, setLog] = useState(false);
  const logButton = useRef<HTMLSpanElement>(null);
  const closeLog = useCallback(() => setLog(false), []);
  if (control === null) return null;
  const { managed, tip } = control;
  const logTip = tr("What the service's guards did: stops moved, closes, cancels, refusals");
  return (
    <>
      <div style={{ display: "flex", alignSelf: "flex-start" }}>
        <Button
          size="sm"
          variant={managed ? "buy" : "ghost"}
          data-testid="position-manager-chip"
          data-managed={managed ? "true" : undefined}
          title={tip}
          aria-label={tip}
          onClick={control.onClick}
          style={{ margin: "2px 4px" }}
        >
          {managed ? tr("Position Manager on") : tr("Position Manager")}
        </Button>
        <span ref={logButton}>
          <Button
            size="sm"
            variant="ghost"
            data-testid="guard-actions-chip"
            title={logTip}
            aria-label={logTip}
            aria-expanded={log}
            onClick={() => setLog((v) => !v)}
            style={{ margin: "2px 0" }}
          >
            {tr("Log")}
          </Button>
        </span>
      </div>
      {log && <GuardActionsPanel anchor={logButton} onClose={closeLog} />}
      {control.dialog}
    </>
  );
}
