// The figures of the title-bar balance and its day card, from the core's answers.

import { tr } from "@halvern/ui";
import type { PaperLock } from "../trading/paper/paperRisk";
import type { RiskLockState } from "../trading/riskLock";

/** The risk gate writes a lock that never expires as a time beyond any real date. */
const NEVER_EXPIRES_MS = 8.64e15;

/** "$1,234.50", or "—" while the balance is unknown. */
export function balanceText(value: number | null): string {
  if (value === null || !Number.isFinite(value)) return "—";
  return `$${value.toLocaleString("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2 })}`;
}

/** What the gate counts as lost today: its realized loss, else the day's P&L when negative. */
export function countedAsLost(risk: RiskLockState): number {
  const realized = risk.realizedLossTodayUsd;
  if (typeof realized === "number" && Number.isFinite(realized)) return realized;
  return risk.dailyPnlUsd < 0 ? -risk.dailyPnlUsd : 0;
}

function lockTime(risk: RiskLockState): number | null {
  const times = [risk.lockedUntilMs, risk.tiltLockedUntilMs].filter(
    (t): t is number => typeof t === "number" && Number.isFinite(t) && t > 0,
  );
  return times.length === 0 ? null : Math.max(...times);
}

export function gateStatusText(risk: RiskLockState): string {
  if (!risk.tradingBlocked) return tr("Trading allowed");
  const until = lockTime(risk);
  if (until === null || until > NEVER_EXPIRES_MS) return tr("Blocked — unlock in Risk panel");
  const at = new Date(until).toISOString().slice(11, 16);
  return tr("Blocked until {t} UTC", { t: at });
}

/** The paper lock's status line: it always knows when it ends (midnight UTC, or the end of the
 *  losing-streak lock). */
export function paperLockStatusText(lock: PaperLock): string {
  if (!lock.blocked) return tr("Trading allowed");
  if (lock.lockedUntilMs === null) return tr("Blocked — unlock in Risk panel");
  const at = new Date(lock.lockedUntilMs).toISOString().slice(11, 16);
  return tr("Blocked until {t} UTC", { t: at });
}
