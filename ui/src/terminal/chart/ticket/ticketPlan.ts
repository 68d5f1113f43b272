// The chart ticket's plan rules: the stop and legs in use under the calculator locks, the plan a
// direction button opens with, the order type and whether SEND may go, and the number display.

import { estimateTick } from "@halvern/chart";
import { lockedStop, tpsFromR, type TpInput } from "../../../trading/calculatorLocks";
import { scaleToTargetR } from "../../../trading/positionSizing";
import { autoSlDistance, type SlBasisSettings } from "../../../trading/riskSettings";
import { DEFAULT_TPS, type Direction } from "./chartRisk";

/** An entry this close to the last price (relative) goes at market. */
export const MARKET_WITHIN = 0.0005;

export interface PlanSettings {
  previewRR: number;
  tpRMultiples: readonly number[];
  locks: { sl: boolean; tps: boolean; rr: boolean };
  slBasis: SlBasisSettings;
}

/** The stop in use: with the stop locked the default stop for the entry (0 when none), and edits
 *  are ignored; otherwise the typed one. */
export function stopInUse(p: PlanSettings, rawStop: number, entry: number, dir: Direction): number {
  return p.locks.sl ? (lockedStop(p.slBasis, entry, dir) ?? 0) : rawStop;
}

/** The settings' ladder scaled so its mean is the target R. */
export const settingsLadder = (p: PlanSettings): number[] =>
  scaleToTargetR([...p.tpRMultiples], p.previewRR);

/** The legs in use: with the ladder locked, made from the plan's R-multiples (else the
 *  settings'), falling back to the typed legs when entry or stop is unusable. */
export function legsInUse(
  p: PlanSettings,
  planR: readonly number[] | null,
  rawLegs: readonly TpInput[],
  entry: number,
  stop: number,
): TpInput[] {
  if (!p.locks.tps) return [...rawLegs];
  return tpsFromR(planR !== null ? [...planR] : settingsLadder(p), entry, stop) ?? [...rawLegs];
}

/** The plan a direction button opens with at `price`: the entry there, the default stop distance
 *  (0.5 % without one) on the losing side, the settings' ladder scaled to the target R. */
export function openPlan(
  p: PlanSettings,
  dir: Direction,
  price: number,
  balance: number | null,
): { entry: number; stop: number; legs: TpInput[] } {
  if (!(price > 0)) return { entry: 0, stop: 0, legs: [...DEFAULT_TPS] };
  const dist = autoSlDistance(p.slBasis, 0, price, balance) ?? price * 0.005;
  const stop = dir === "long" ? price - dist : price + dist;
  return {
    entry: price,
    stop,
    legs: tpsFromR(settingsLadder(p), price, stop) ?? [...DEFAULT_TPS],
  };
}

export function wrongSide(entry: number, stop: number, dir: Direction): boolean {
  if (!(entry > 0) || !(stop > 0)) return false;
  return dir === "long" ? stop >= entry : stop <= entry;
}

export function canSend(entry: number, stop: number, qty: number, dir: Direction): boolean {
  return entry > 0 && stop > 0 && qty > 0 && !wrongSide(entry, stop, dir);
}

/** "MARKET" when the entry is within 0.05 % of the last price (no last price: the entry
 *  itself), else "LIMIT". */
export function orderTypeFor(entry: number, last: number | null): "MARKET" | "LIMIT" {
  const ref = last !== null && last > 0 ? last : entry;
  return Math.abs(entry - ref) <= ref * MARKET_WITHIN ? "MARKET" : "LIMIT";
}

/** "0" for zero or non-finite; from 1000 grouped with at most 2 decimals; from 1 four decimals,
 *  else six; trailing zeros and a bare point removed. */
export function ticketNumber(v: number): string {
  if (!Number.isFinite(v) || v === 0) return "0";
  const a = Math.abs(v);
  if (a >= 1000) return v.toLocaleString("en-US", { maximumFractionDigits: 2 });
  return v.toFixed(a >= 1 ? 4 : 6).replace(/\.?0+$/, "");
}

/** A plan price on the instrument's tick, or, while that is unknown, on the tick estimated from
 *  `reference` (the last price, else the price itself). */
export function snapPlanPrice(v: number, tick: number, reference: number | null): number {
  const t = tick > 0 ? tick : estimateTick(reference !== null && reference > 0 ? reference : v);
  const decimals = Math.max(0, -Math.floor(Math.log10(t)));
  return Number((Math.round(v / t) * t).toFixed(decimals));
}
