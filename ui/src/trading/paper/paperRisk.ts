// The paper account's own entry lock, apart from the core's risk gate (which never sees a paper
// order): a loss limit for the UTC day and a losing-streak lock. Only the configuration is kept
// ("ht.paperRisk.v1"); the lock is worked out from the closed paper trades each time, so it
// cannot go stale and raising a limit lifts it at once.

import { tr } from "@halvern/ui";

import type { VClosedTrade } from "./paperEngine";
import { getVState } from "./virtualAccount";

export const PAPER_RISK_KEY = "ht.paperRisk.v1";
const DAY_MS = 86_400_000;
const MINUTE_MS = 60_000;

export interface PaperRiskConfig {
  dailyLossLimitUsd: number;
  tiltLossStreak: number;
  tiltWindowMin: number;
  tiltLockMin: number;
}

export interface PaperLock {
  limitUsd: number;
  lossTodayUsd: number;
  blocked: boolean;
  lockedUntilMs: number | null;
  reason: string | null;
}

export const DEFAULT_PAPER_RISK: PaperRiskConfig = {
  dailyLossLimitUsd: 0,
  tiltLossStreak: 0,
  tiltWindowMin: 10,
  tiltLockMin: 30,
};

/** Every field that is not a finite number above 0 takes its default (so a negative limit is
 *  off, and a window of −5 minutes is 10). */
export function sanitizePaperRisk(raw: unknown): PaperRiskConfig {
  const src = typeof raw === "object" && raw !== null ? (raw as Record<string, unknown>) : {};
  const out = { ...DEFAULT_PAPER_RISK };
  for (const key of Object.keys(out) as Array<keyof PaperRiskConfig>) {
    const v = src[key];
    if (typeof v === "number" && Number.isFinite(v) && v > 0) out[key] = v;
  }
  return out;
}

function readConfig(): PaperRiskConfig {
  try {
    const raw = localStorage.getItem(PAPER_RISK_KEY);
    return sanitizePaperRisk(raw === null ? null : JSON.parse(raw));
  } catch {
    return { ...DEFAULT_PAPER_RISK };
  }
}

let config: PaperRiskConfig | null = null;
const listeners = new Set<() => void>();

export function getPaperRiskConfig(): PaperRiskConfig {
  config ??= readConfig();
  return config;
}

export function setPaperRiskConfig(partial: Partial<PaperRiskConfig>): void {
  config = sanitizePaperRisk({ ...getPaperRiskConfig(), ...partial });
  try {
    localStorage.setItem(PAPER_RISK_KEY, JSON.stringify(config));
  } catch {
    // The configuration holds for this window's life.
  }
  for (const l of [...listeners]) l();
}

export function subscribePaperRisk(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function dayStart(now: number): number {
  return now - (now % DAY_MS);
}

/** The loss of the current UTC day, as a positive number; wins do not reduce it. */
export function paperLossToday(closed: readonly VClosedTrade[], now: number): number {
  const start = dayStart(now);
  let loss = 0;
  for (const c of closed) if (c.closedAt >= start && c.pnl < 0) loss -= c.pnl;
  return loss;
}

const OPEN: PaperLock = {
  limitUsd: 0,
  lossTodayUsd: 0,
  blocked: false,
  lockedUntilMs: null,
  reason: null,
};

export function paperLock(limitUsd: number, lossTodayUsd: number, now: number): PaperLock {
  const blocked = limitUsd > 0 && lossTodayUsd >= limitUsd;
  return {
    limitUsd,
    lossTodayUsd,
    blocked,
    lockedUntilMs: blocked ? dayStart(now) + DAY_MS : null,
    reason: blocked
      ? tr(
          "Paper daily loss limit reached (${a} of ${b}) — paper entries blocked until 00:00 UTC",
          { a: lossTodayUsd.toFixed(2), b: limitUsd.toFixed(2) },
        )
      : null,
  };
}

/** The losing-streak lock: the newest N losses in a row, within the window of each other, lock
 *  entries until the last of them plus the lock length. The window is judged on the losses' own
 *  times, so a lock that has started is not lifted by time passing within it. */
export function paperTiltLock(
  cfg: PaperRiskConfig,
  closed: readonly VClosedTrade[],
  now: number,
): PaperLock {
  const n = cfg.tiltLossStreak;
  if (!(n > 0)) return OPEN;
  const byTime = [...closed].sort((a, b) => a.closedAt - b.closedAt);
  const run: VClosedTrade[] = [];
  for (let i = byTime.length - 1; i >= 0 && run.length < n; i--) {
    const c = byTime[i] as VClosedTrade;
    if (!(c.pnl < 0)) break;
    run.push(c);
  }
  if (run.length < n) return OPEN;
  const newest = (run[0] as VClosedTrade).closedAt;
  const oldest = (run[run.length - 1] as VClosedTrade).closedAt;
  if (newest - oldest > cfg.tiltWindowMin * MINUTE_MS) return OPEN;
  const until = newest + cfg.tiltLockMin * MINUTE_MS;
  if (now >= until) return OPEN;
  return {
    ...OPEN,
    blocked: true,
    lockedUntilMs: until,
    reason: tr("{n} paper losses in a row — entries blocked {m} min more", {
      n,
      m: Math.ceil((until - now) / MINUTE_MS),
    }),
  };
}

/** The lock that applies now: the day's limit when it blocks, else the streak lock. */
export function paperRiskState(now: number = Date.now()): PaperLock {
  const cfg = getPaperRiskConfig();
  const closed = getVState().closed;
  const daily = paperLock(cfg.dailyLossLimitUsd, paperLossToday(closed, now), now);
  return daily.blocked ? daily : paperTiltLock(cfg, closed, now);
}
