// The main window's title row: logo and menus on the left; then what only informs (paper equity,
// day and open profit and loss, the risk gate or the paper lock, the clock, the feed dot) and what
// can be pressed (the trade-mode pill, the bell, the account button, the window buttons).

import { useEffect, useState, useSyncExternalStore, type ReactNode } from "react";
import {
  Badge,
  Button,
  IconLock,
  IconLockOpen,
  IconUser,
  Modal,
  ModePill,
  TitleRow,
  tr,
} from "@halvern/ui";
import { formatPnl, pnlColor } from "../shared/format";
import { feedStatus, subscribeFeedHealth } from "../market/feedHealth/feedHealth";
import { dayResultLabel, dayResultTip, dayResultValue, useDayResult } from "../trading/dayResult";
import { startLiveStopGuard } from "../trading/paper/liveStopGuard";
import { usePaperFigures } from "../trading/paper/usePaperFigures";
import { useRiskLock } from "../trading/riskLock";
import { BalanceButton } from "./BalanceButton";
import { MenuBarButtons } from "../dock/MenuBar";
import { NotificationBell } from "./NotificationBell";
import { equityText, riskBadge } from "./statusModel";
import { setMode, useTradeMode, type TradeModeValue } from "../prefs/tradeMode";
import { clockText, getUiPrefs, subscribeUiPrefs } from "../prefs/uiPrefs";

export interface TopBarProps {
  uPnl: number | null;
  nickname: string;
  openAccount: () => void;
  openSettings: (section?: string) => void;
  windowButtons: ReactNode;
}

function useFeedDot(): { status: "ok" | "degraded" | "down"; reason: string } {
  const [status, setStatus] = useState(() => feedStatus(null));
  useEffect(() => subscribeFeedHealth(() => setStatus(feedStatus(null))), []);
  return status;
}

function Clock({ zone }: { zone: string }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(id);
  }, []);
  return (
    <span className="ht-topbar__clock num" data-tip={zone === "local" ? tr("Local time") : zone}>
      {clockText(zone, now)}
    </span>
  );
}

function Pnl({
  label,
  value,
  tip,
  testId,
}: {
  label: string;
  value: number | null;
  tip: string;
  testId: string;
}) {
  const shown = value === null ? null : formatPnl(value);
  return (
    <span className="ht-topbar__pnl" data-tip={tip} data-testid={testId}>
      <span className="ht-topbar__pnl-label">{label}</span>{" "}
      <span className="num" style={{ color: shown ? pnlColor(shown.sign) : "var(--mid)" }}>
        {shown?.text ?? "—"}
      </span>
    </span>
  );
}

function ModeSwitch({ proposed, onDone }: { proposed: TradeModeValue; onDone: () => void }) {
  const paper = proposed === "virtual";
  return (
    <Modal
      title={paper ? tr("Switch to paper trading") : tr("Switch to real trading")}
      width={380}
      onClose={onDone}
      footer={
        <>
          <Button variant="secondary" onClick={onDone}>
            {tr("Cancel")}
          </Button>
          <Button
            variant={paper ? "primary" : "danger"}
            onClick={() => {
              setMode(proposed);
              onDone();
            }}
          >
            {paper ? tr("Go paper") : tr("Go real")}
          </Button>
        </>
      }
    >
      {paper
        ? tr(
            "Orders will be simulated against the live price — nothing is sent to the exchange. Your real positions and orders are untouched.",
          )
        : tr(
            "Orders will be sent to the exchange for real. Double-check your position size and leverage before trading.",
          )}
    </Modal>
  );
}

export function TopBar({ uPnl, nickname, openAccount, openSettings, windowButtons }: TopBarProps) {
  const prefs = useSyncExternalStore(subscribeUiPrefs, getUiPrefs);
  const mode = useTradeMode();
  const risk = useRiskLock();
  const paperFigures = usePaperFigures();
  const feed = useFeedDot();
  const [proposed, setProposed] = useState<TradeModeValue | null>(null);
  // In paper mode a bare live position still raises its alert; its action asks to go real.
  useEffect(() => startLiveStopGuard(() => setProposed("real")), []);
  const paper = mode === "virtual";
  const day = useDayResult(paper);
  const badge = riskBadge(paper, risk, paperFigures.lock);
  const pnlInTitle = prefs.pnlWidget && prefs.pnlWidgetPos === "titlebar";

  const left = (
    <div className="ht-topbar__left">
      <span className="ht-logo" aria-hidden="true" draggable={false} />
      <MenuBarButtons openSettings={openSettings} />
    </div>
  );
  const right = (
    <div className="ht-topbar__right">
      {paper && (
        <span
          className="ht-topbar__paper-tag"
          data-tip={tr("Every figure here is the paper account's")}
        >
          <Badge tone="warn">{tr("PAPER")}</Badge>
        </span>
      )}
      {paper && (
        <span className="ht-topbar__equity num" data-testid="paper-equity">
          {tr("Equity")} {equityText(paperFigures.equity)}
        </span>
      )}
      {pnlInTitle && (
        <Pnl
          label={dayResultLabel()}
          value={day.state === "ready" ? dayResultValue(day) : null}
          tip={day.state === "error" ? `${dayResultTip()} — ${day.error}` : dayResultTip()}
          testId="day-result"
        />
      )}
      {pnlInTitle && (
        <Pnl
          label={tr("uPnL")}
          value={uPnl}
          tip={tr("Open position's unrealized PnL")}
          testId="upnl"
        />
      )}
      {prefs.showBalance && <BalanceButton mode={mode} />}
      {prefs.showRisk && (
        <span className="ht-topbar__risk" data-tip={badge.tip} data-blocked={badge.blocked}>
          <Badge tone={badge.blocked ? "bear" : "bull"} dot>
            {badge.blocked ? <IconLock size={12} /> : <IconLockOpen size={12} />}
            {badge.text}
          </Badge>
        </span>
      )}
      {prefs.clock && <Clock zone={prefs.clockTz} />}
      {prefs.showFeedDot && (
        <span
          className="ht-conn ht-topbar__feed"
          data-state={feed.status === "ok" ? undefined : feed.status === "down" ? "down" : "slow"}
          data-tip={feed.reason || tr("Feed live")}
        />
      )}
      <ModePill
        mode={paper ? "paper" : "real"}
        onClick={() => setProposed(paper ? "real" : "virtual")}
      />
      <NotificationBell />
      <Button variant="ghost" size="sm" data-tip={tr("Account")} onClick={openAccount}>
        <IconUser size={14} />
        {nickname}
      </Button>
      {windowButtons}
    </div>
  );
  return (
    <>
      <TitleRow left={left} right={right} />
      {proposed !== null && <ModeSwitch proposed={proposed} onDone={() => setProposed(null)} />}
    </>
  );
}
