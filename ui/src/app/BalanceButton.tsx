// The title bar's balance and, on a click, today's card. Real mode: the exchange balance, the
// realized result of the UTC day from the Binance income history and what is left of the risk
// gate's daily loss limit. Paper mode: the paper equity, the day's paper closes and the paper
// risk lock.

import { useEffect, useState, type ReactNode } from "react";
import { Button, Modal, tr } from "@halvern/ui";
import { invoke, listen } from "../shared/ipc";
import {
  dayResultLabel,
  dayResultTip,
  useDayResult,
  type DayResultView,
} from "../trading/dayResult";
import { lossBudget } from "../trading/dayStats";
import { getPaperRiskConfig, paperLossToday } from "../trading/paper/paperRisk";
import { usePaperFigures } from "../trading/paper/usePaperFigures";
import { getVState } from "../trading/paper/virtualAccount";
import { useRiskLock } from "../trading/riskLock";
import { balanceText, countedAsLost, gateStatusText, paperLockStatusText } from "./balanceModel";
import type { TradeModeValue } from "../prefs/tradeMode";

function usd(value: number): string {
  const sign = value < 0 ? "−" : "";
  return `${sign}${balanceText(Math.abs(value))}`;
}

function Line({ label, value, tip }: { label: string; value: string; tip?: string }) {
  return (
    <div className="ht-balance__line" data-tip={tip}>
      <span>{label}</span>
      <span className="num">{value}</span>
    </div>
  );
}

/** The card's frame: balance, today's result and its parts, then the lock's lines. */
function CardFrame({
  title,
  balance,
  day,
  paper,
  countLabel,
  lockTitle,
  lockLines,
  onClose,
}: {
  title: string;
  balance: number | null;
  day: DayResultView;
  paper: boolean;
  countLabel: string;
  lockTitle: string;
  lockLines: ReactNode;
  onClose: () => void;
}) {
  return (
    <Modal
      title={title}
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
        {day.state === "loading" ? (
          <p className="ht-balance__note">{tr("Loading…")}</p>
        ) : day.state === "error" ? (
          <p className="ht-balance__error">
            {tr("Exchange history unavailable:")} {day.error}
          </p>
        ) : (
          <>
            <Line label={dayResultLabel()} value={usd(day.result.netUsd)} tip={dayResultTip()} />
            <Line label={tr("Realized before fees")} value={usd(day.result.realizedUsd)} />
            {paper ? null : (
              <>
                <Line label={tr("Fees")} value={usd(day.result.feesUsd)} />
                <Line label={tr("Funding")} value={usd(day.result.fundingUsd)} />
              </>
            )}
            <Line
              label={countLabel}
              value={`${day.result.closes.n} (${day.result.closes.wins} ${tr("win /")} ${day.result.closes.losses} ${tr("loss")})`}
            />
            <Line
              label={tr("Best / worst")}
              value={`${usd(day.result.closes.bestUsd)} / ${usd(day.result.closes.worstUsd)}`}
            />
          </>
        )}
        <div className="ht-balance__hd">{lockTitle}</div>
        {lockLines}
        <p className="ht-balance__note">
          {paper
            ? tr("Day resets at 00:00 UTC. Paper trades pay no fees or funding.")
            : tr(
                "Day resets at 00:00 UTC. Today is the realized PnL net of fees and funding; the risk gate counts the losing fills before fees.",
              )}
        </p>
      </div>
    </Modal>
  );
}

function limitLines(limit: number, lost: number): ReactNode {
  const budget = lossBudget(limit, lost);
  return (
    <>
      <Line label={tr("Daily loss limit")} value={limit > 0 ? usd(limit) : tr("Off")} />
      <Line label={tr("Counted as lost")} value={usd(lost)} />
      {budget.enabled ? (
        <Line
          label={tr("Left before lock")}
          value={`${usd(budget.remainingUsd)} (${Math.round(budget.usedPct)}%)`}
        />
      ) : null}
    </>
  );
}

function PaperDayCard({ equity, onClose }: { equity: number; onClose: () => void }) {
  const { lock } = usePaperFigures();
  const day = useDayResult(true);
  // The losses the paper lock counts, read each time the card opens.
  const [lost] = useState(() => paperLossToday(getVState().closed, Date.now()));
  return (
    <CardFrame
      title={tr("Today — paper account")}
      balance={equity}
      day={day}
      paper
      countLabel={tr("Closed trades")}
      lockTitle={tr("Paper risk lock")}
      lockLines={
        <>
          {limitLines(getPaperRiskConfig().dailyLossLimitUsd, lost)}
          <Line label={tr("Status")} value={paperLockStatusText(lock)} />
        </>
      }
      onClose={onClose}
    />
  );
}

function DayCard({ balance, onClose }: { balance: number | null; onClose: () => void }) {
  const risk = useRiskLock();
  const day = useDayResult(false);
  const limit = typeof risk.dailyLossLimitUsd === "number" ? risk.dailyLossLimitUsd : 0;
  const maxPosition = typeof risk.maxPositionUsd === "number" ? risk.maxPositionUsd : null;
  return (
    <CardFrame
      title={tr("Today — real account")}
      balance={balance}
      day={day}
      paper={false}
      countLabel={tr("Closing fills")}
      lockTitle={tr("Real risk gate")}
      lockLines={
        <>
          {limitLines(limit, countedAsLost(risk))}
          {maxPosition !== null ? (
            <Line label={tr("Max position")} value={usd(maxPosition)} />
          ) : null}
          <Line label={tr("Status")} value={gateStatusText(risk)} />
        </>
      }
      onClose={onClose}
    />
  );
}

function BalanceFace({
  label,
  balance,
  onClick,
}: {
  label: string;
  balance: number | null;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      className="ht-balance__btn"
      data-tip={tr("Balance — click for today's trading stats and loss limit")}
      onClick={onClick}
    >
      <span className="ht-balance__label">{label}</span>
      <span className="num">{balanceText(balance)}</span>
    </button>
  );
}

/** The paper account's equity, following the paper account. */
function PaperBalanceButton() {
  const { equity } = usePaperFigures();
  const [open, setOpen] = useState(false);
  return (
    <>
      <BalanceFace label={tr("Paper balance")} balance={equity} onClick={() => setOpen(true)} />
      {open ? <PaperDayCard equity={equity} onClose={() => setOpen(false)} /> : null}
    </>
  );
}

/** The real account's balance: read once at mount, then from every `balanceUpdate`. A failed
 *  read (no key stored, for one) shows the dash, without a sound. */
function RealBalanceButton() {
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
      <BalanceFace label={tr("Balance")} balance={balance} onClick={() => setOpen(true)} />
      {open ? <DayCard balance={balance} onClose={() => setOpen(false)} /> : null}
    </>
  );
}

/** The balance of the account the window trades: the paper equity in paper mode. */
export function BalanceButton({ mode }: { mode: TradeModeValue }) {
  return mode === "virtual" ? <PaperBalanceButton /> : <RealBalanceButton />;
}
