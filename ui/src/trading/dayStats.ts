// The figures of a trading day: its start in UTC, the summary of the day's closed results and
// how much of the daily loss limit is left.

const DAY_MS = 86_400_000;

export interface DaySummary {
  n: number;
  wins: number;
  losses: number;
  netUsd: number;
  profitUsd: number;
  /** Positive. */
  lossUsd: number;
  bestUsd: number;
  worstUsd: number;
}

export interface LossBudget {
  enabled: boolean;
  remainingUsd: number;
  usedPct: number;
}

/** Midnight UTC of the day `nowMs` falls in. */
export const utcDayStart = (nowMs: number): number => nowMs - (nowMs % DAY_MS);

/** Sums the day's results; values that are exactly 0 or not numbers are not trades. */
export function summarizeDay(pnls: readonly number[]): DaySummary {
  const s: DaySummary = {
    n: 0,
    wins: 0,
    losses: 0,
    netUsd: 0,
    profitUsd: 0,
    lossUsd: 0,
    bestUsd: 0,
    worstUsd: 0,
  };
  for (const p of pnls) {
    if (!Number.isFinite(p) || p === 0) continue;
    s.n += 1;
    s.netUsd += p;
    if (p > 0) {
      s.wins += 1;
      s.profitUsd += p;
    } else {
      s.losses += 1;
      s.lossUsd -= p;
    }
    s.bestUsd = Math.max(s.bestUsd, p);
    s.worstUsd = Math.min(s.worstUsd, p);
  }
  return s;
}

/** What is left of the daily loss limit; a limit of 0 or less is off. */
export function lossBudget(limitUsd: number, lostUsd: number): LossBudget {
  if (!(limitUsd > 0)) return { enabled: false, remainingUsd: Infinity, usedPct: 0 };
  const used = Math.max(0, lostUsd);
  return {
    enabled: true,
    remainingUsd: Math.max(0, limitUsd - used),
    usedPct: Math.min(100, (used / limitUsd) * 100),
  };
}
