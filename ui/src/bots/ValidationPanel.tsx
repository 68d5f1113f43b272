// The free 7-day paper validation that a LIVE run of a certified script needs: its report once
// there is one, the days elapsed while it runs, or the start on a chosen symbol after the trader
// confirmed that it cannot be stopped early.

import { useEffect, useState } from "react";
import { Button, Input, tr } from "@halvern/ui";
import { confirmDialog } from "../shared/dialogs";
import { botsApi } from "./botsApi";
import type { BotScript, ValidationStatus } from "./botsTypes";

export interface ValidationPanelProps {
  script: BotScript;
  onChanged: () => void;
}

export function ValidationPanel({ script, onChanged }: ValidationPanelProps) {
  const [status, setStatus] = useState<ValidationStatus | null>(null);
  const [symbol, setSymbol] = useState("BTCUSDT");
  const [error, setError] = useState<string | null>(null);
  const report = script.validationReport;
  const certified = script.status === "CERTIFIED";

  // Asked once per opening for a script without a report; a failure leaves the start offered.
  useEffect(() => {
    if (!certified || report !== null) return;
    let live = true;
    botsApi.getValidationStatus(script.id).then(
      (s) => live && setStatus(s),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [certified, report, script.id]);

  if (!certified) return null;

  const start = async () => {
    const yes = await confirmDialog({
      title: tr("Start the 7-day test?"),
      message: tr(
        "The bot will run in PAPER on {symbol} for exactly 7 days. It cannot be stopped early.",
        { symbol },
      ),
      confirmLabel: tr("Start"),
    });
    if (!yes) return;
    setError(null);
    try {
      await botsApi.startValidationWait(script.id, symbol);
      onChanged();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };

  let body;
  if (report !== null) {
    body = (
      <div data-validation-report style={{ display: "flex", flexWrap: "wrap", gap: 12 }}>
        <span>
          ✓ {report.source === "replay" ? tr("backtest") : tr("paper")} · {report.symbol} ·{" "}
          {report.windowDays}d
        </span>
        <span>
          {tr("trades")} {report.trades}
        </span>
        <span>winRate {Math.round(report.winRate)}%</span>
        <span>
          avgR{" "}
          <span style={{ color: report.avgR >= 0 ? "var(--bull)" : "var(--bear)" }}>
            {report.avgR.toFixed(3)}
          </span>
        </span>
        <span>PF {report.profitFactor === null ? "—" : report.profitFactor.toFixed(2)}</span>
      </div>
    );
  } else if (status?.pending) {
    body = (
      <span data-validation-pending>
        {tr("paper testing running on {symbol} — {elapsed} / {required} days elapsed", {
          symbol: script.validationSymbol ?? "",
          elapsed: (status.daysElapsed ?? 0).toFixed(1),
          required: status.daysRequired ?? 7,
        })}
      </span>
    );
  } else {
    body = (
      <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
        <label style={{ display: "flex", gap: 4, alignItems: "center" }}>
          <span>{tr("Symbol")}</span>
          <Input
            mono
            aria-label={tr("Validation symbol")}
            value={symbol}
            onChange={(e) => setSymbol(e.target.value.toUpperCase())}
          />
        </label>
        <Button size="sm" onClick={() => void start()}>
          {tr("Start free 7-day paper testing")}
        </Button>
      </div>
    );
  }
  return (
    <section style={{ display: "grid", gap: 4 }}>
      <small style={{ color: "var(--mid)" }}>{tr("validation")}</small>
      {body}
      {error !== null && (
        <div role="alert" style={{ color: "var(--bear)" }}>
          {error}
        </div>
      )}
    </section>
  );
}
