// The title bar's exchange balance and, on a click, today's card: the realized result of the UTC
// day from the Binance income history and what is left of the risk gate's daily loss limit.

import { useEffect, useState } from "react";
import { Button, Modal, tr } from "@halvern/ui";
import { invoke, listen } from "../shared/ipc";
import { lossBudget, summarizeDay, utcDayStart, type DaySummary } from "../trading/dayStats";
import { useRiskLock } from "../trading/riskLock";
import { balanceText, countedAsLost, gateStatusText, incomeValues } from "./balanceModel";

type DayFigures = { state: "loading" } | { state: "ready"; day: DaySummary; error?: string };

function usd(value: number): string {
  const sign = value < 0 ? "−" : "";
  return `${sign}${balanceText(Math.abs(value))}`;
}

function Line({ label, value }: { label: string; value: string }) {
  return (
    <div className="ht-balance__line">
      <span>{label}</span>
      <span className="num">{value}</span>
    </div>
  );
}

function DayCard({ balance, onClose }: { balance: number | null; onClose: () => void }) {
  const risk = useRiskLock();
  const [figures, setFigures] = useState<DayFigures>({ state: "loading" });
  useEffect(() => {
    let live = true;
    invoke<unknown>("binance_income", { symbol: null, startTime: utcDayStart(Date.now()) }).then(
      (rows) => {
        if (live) setFigures({ state: "ready", day: summarizeDay(incomeValues(rows)) });
      },
      (error: unknown) => {
        if (live) setFigures({ state: "ready", day: summarizeDay([]), error: String(error) });
      },
    );
    return () => {
      live = false;
    };
  }, []);
  const limit = typeof risk.dailyLossLimitUsd === "number" ? risk.dailyLossLimitUsd : 0;
  const lost = countedAsLost(risk);
  const budget = lossBudget(limit, lost);
  const maxPosition = typeof risk.maxPositionUsd === "number" ? risk.maxPositionUsd : null;
  return (
    <Modal
      title={tr("Today — real account")}
      width={360}
      onClose={onClose}
      footer={
        <Button size="sm" variant="secondary" onClick={onClose}>
          {tr("Close")}
        </Button>
      }
    >
      <div className="ht-balance">
        <Line label={tr("Balance")} value={balanceText(balance)} />
        <div className="ht-balance__hd">{tr("Realized today (UTC day)")}</div>
        {figures.state === "loading" ? (
          <p className="ht-balance__note">{tr("Loading…")}</p>
        ) : (
          <>
            {figures.error ? (
              <p className="ht-balance__error">
                {tr("Exchange history unavailable:")} {figures.error}
              </p>
            ) : null}
            <Line label={tr("Net PnL")} value={usd(figures.day.netUsd)} />
            <Line label={tr("Lost today")} value={usd(-figures.day.lossUsd)} />
            <Line label={tr("Won today")} value={usd(figures.day.profitUsd)} />
            <Line
              label={tr("Closing fills")}
              value={`${figures.day.n} (${figures.day.wins} ${tr("win /")} ${figures.day.losses} ${tr("loss")})`}
            />
            <Line
              label={tr("Best / worst")}
              value={`${usd(figures.day.bestUsd)} / ${usd(figures.day.worstUsd)}`}
            />
          </>
        )}
        <div className="ht-balance__hd">{tr("Real risk gate")}</div>
        <Line label={tr("Daily loss limit")} value={limit > 0 ? usd(limit) : tr("Off")} />
        <Line label={tr("Counted as lost")} value={usd(lost)} />
        {budget.enabled ? (
          <Line
            label={tr("Left before lock")}
            value={`${usd(budget.remainingUsd)} (${Math.round(budget.usedPct)}%)`}
          />
        ) : null}
        {maxPosition !== null ? <Line label={tr("Max position")} value={usd(maxPosition)} /> : null}
        <Line label={tr("Status")} value={gateStatusText(risk)} />
        <p className="ht-balance__note">
          {tr("Day resets at 00:00 UTC. Realized PnL excludes fees and funding.")}
        </p>
      </div>
    </Modal>
  );
}

/** The real account's balance: read once at mount, then from every `balanceUpdate`. A failed
 *  read (no key stored, for one) shows the dash, without a sound. */
export function BalanceButton() {
  const [balance, setBalance] = useState<number | null>(null);
  const [open, setOpen] = useState(false);
  useEffect(() => {
    let live = true;
    invoke<number>("test_api_keys").then(
      (value) => {
        if (live && typeof value === "number") setBalance(value);
      },
      () => undefined,
    );
    const off = listen<{ balanceUsd?: unknown } | null>("balanceUpdate", (payload) => {
      const value = payload?.balanceUsd;
      if (typeof value === "number" && Number.isFinite(value)) setBalance(value);
    });
    return () => {
      live = false;
      off();
    };
  }, []);
  return (
    <>
      <button
        type="button"
        className="ht-balance__btn"
        data-tip={tr("Balance — click for today's trading stats and loss limit")}
        onClick={() => setOpen(true)}
      >
        <span className="ht-balance__label">{tr("Balance")}</span>
        <span className="num">{balanceText(balance)}</span>
      </button>
      {open ? <DayCard balance={balance} onClose={() => setOpen(false)} /> : null}
    </>
  );
}
