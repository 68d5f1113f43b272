// The sizing arithmetic of the order entry, in one place so that the calculator's readout and
// the order actually sent cannot disagree: a stated loss at the stop sets the quantity, a
// dollar preset becomes a coin quantity, a quantity is split over take-profit legs, and
// R-multiples become a take-profit ladder.
//
// The figures every readout uses: notional = qty × price; margin = notional ÷ leverage; loss at
// the stop = qty × |entry − stop|, whatever the leverage.

import type { Leg } from "@halvern/sim";

/** One take-profit leg {price, qty}: the order rules' leg. */
export type TpLeg = Leg;

export type RiskUnit = "usd" | "pct";

export interface SizeInputs {
  /** The budget tab sizes with `sizeByBudget` instead. */
  tab: "manual" | "risk";
  /** The amount at risk is dollars, or percent of the balance. */
  unit: RiskUnit;
  value: number;
  price: number;
  balance: number;
  /** The stop the user set, or null. */
  slPrice: number | null;
  /** The default stop distance in price units when no stop is set, or null. */
  defaultSlDist: number | null;
  stepSize: number;
}

export interface SizeResult {
  qty: number | null;
  slDist: number | null;
  slFromUser: boolean;
  riskUsd: number;
}

/** Sizes to the nearest lot step and never below one step. The order path floors to the step
 *  again before sending. */
export function roundToStep(raw: number, step: number): number {
  return step > 0 ? Math.max(step, Math.round(raw / step) * step) : raw;
}

/** The quantity that loses the stated amount at the stop. */
export function sizePosition(inputs: SizeInputs): SizeResult {
  const riskUsd = inputs.unit === "usd" ? inputs.value : (inputs.balance * inputs.value) / 100;
  if (inputs.tab === "manual" || !(inputs.price > 0)) {
    return { qty: null, slDist: null, slFromUser: false, riskUsd };
  }
  const slFromUser = inputs.slPrice !== null;
  const slDist =
    inputs.slPrice !== null ? Math.abs(inputs.price - inputs.slPrice) : (inputs.defaultSlDist ?? 0);
  if (!(slDist > 0) || !(riskUsd > 0)) {
    return { qty: null, slDist: slDist > 0 ? slDist : null, slFromUser, riskUsd };
  }
  return { qty: roundToStep(riskUsd / slDist, inputs.stepSize), slDist, slFromUser, riskUsd };
}

/** A dollar preset as a coin quantity on the lot step; 0 when it cannot be worked out. */
export function presetUsdToQty(usd: number, price: number, step: number): number {
  if (!(price > 0) || !(usd > 0)) return 0;
  return roundToStep(usd / price, step);
}

/** n legs over qty: equal legs on the step, the last taking what is left, so the legs never
 *  sum above qty and leave no dust. A leg never takes more than is left: one lot step per leg
 *  can be more than qty ÷ n, and legs summing above the position would close more than it. */
export function splitQtyEven(qty: number, n: number, step: number): number[] {
  if (!(qty > 0) || !(n > 0)) return [];
  if (n === 1) return [qty];
  const base = roundToStep(qty / n, step);
  const legs: number[] = [];
  let given = 0;
  for (let i = 0; i < n - 1; i++) {
    const leg = Math.max(0, Math.min(base, qty - given));
    legs.push(leg);
    given += leg;
  }
  legs.push(Math.max(0, qty - given));
  return legs;
}

/** The multiples scaled so their mean is the target R, their proportions kept. */
export function scaleToTargetR(multiples: number[], targetR: number): number[] {
  const mean = multiples.reduce((sum, r) => sum + r, 0) / Math.max(1, multiples.length);
  if (!(targetR > 0) || !(mean > 0)) return multiples;
  return multiples.map((r) => (r * targetR) / mean);
}

/** Take-profit legs at the given R-multiples of the stop distance, with the quantity split
 *  evenly; nearest first when the multiples ascend. */
export function buildTpLadder(
  entry: number,
  stop: number,
  side: "BUY" | "SELL",
  qty: number,
  multiples: number[],
  step: number,
): TpLeg[] {
  const risk = Math.abs(entry - stop);
  if (!(entry > 0) || !(qty > 0) || !(risk > 0) || multiples.length === 0) return [];
  const qtys = splitQtyEven(qty, multiples.length, step);
  const direction = side === "BUY" ? 1 : -1;
  const legs: TpLeg[] = [];
  multiples.forEach((r, i) => {
    const legQty = qtys[i] ?? 0;
    if (legQty > 1e-12) legs.push({ price: entry + direction * r * risk, qty: legQty });
  });
  return legs;
}
