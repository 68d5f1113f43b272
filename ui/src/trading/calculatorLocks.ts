// The calculator locks: while a lock is on, the ladder overlay and the chart ticket show the
// trading default (the default stop, the take-profit ladder, the target R) read-only; while it
// is off they edit it. The conversions below move a value between the settings' own units
// and the units the calculators show.

import type { TradingLocks } from "../prefs/panelSettings";
import { previewSlBasis, type SlBasisSettings } from "./riskSettings";

export const NO_LOCKS: Readonly<TradingLocks> = Object.freeze({ sl: false, tps: false, rr: false });

/** A chart-ticket target: a price or a percent move from the entry, and the share of the
 *  position (percent) it closes. */
export interface TpInput {
  price?: number;
  pct?: number;
  share: number;
}

export function resolveLocked<T>(locked: boolean, settingValue: T, calculatorValue: T): T {
  return locked ? settingValue : calculatorValue;
}

/** n close shares in whole percent summing to exactly 100; the last takes the remainder. */
export function evenShares(n: number): number[] {
  if (!(n > 0)) return [];
  const each = Math.round(100 / n);
  return Array.from({ length: n }, (_, i) => (i === n - 1 ? 100 - each * (n - 1) : each));
}

/** |entry − stop| when both prices and their distance are above 0, else null. */
function riskDistance(entry: number, stop: number): number | null {
  if (!(entry > 0) || !(stop > 0)) return null;
  const dist = Math.abs(entry - stop);
  return dist > 0 ? dist : null;
}

/** The R-multiple ladder as chart-ticket targets with even shares. */
export function tpsFromR(multiples: number[], entry: number, stop: number): TpInput[] | null {
  const dist = riskDistance(entry, stop);
  if (dist === null || multiples.length === 0) return null;
  const shares = evenShares(multiples.length);
  return multiples.map((r, i) => ({ pct: ((r * dist) / entry) * 100, share: shares[i] ?? 0 }));
}

/** Chart-ticket targets back to R-multiples, two decimals. */
export function rFromTps(targets: TpInput[], entry: number, stop: number): number[] | null {
  const dist = riskDistance(entry, stop);
  if (dist === null || targets.length === 0) return null;
  return targets.map((t) => {
    const r = (((t.pct ?? 0) / 100) * entry) / dist;
    return Math.round(r * 100) / 100;
  });
}

/** The stop as percent of price; the budget tab's Stop % while the stop is locked. */
export function slPctOf(basis: SlBasisSettings): number {
  return previewSlBasis(basis).value;
}

export function lockedStop(
  basis: SlBasisSettings,
  entry: number,
  direction: "long" | "short",
): number | null {
  if (!(entry > 0)) return null;
  const dist = (entry * slPctOf(basis)) / 100;
  return direction === "long" ? entry - dist : entry + dist;
}
