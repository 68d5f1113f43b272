// Trailing: the stop follows the price at its gap and chosen targets are pushed away at theirs;
// nothing ever moves back against the position. The hotkey trail of the terminal and the trail
// the service runs for a position it owns both step with these rules.

import { sortLegs, type Leg, type OrderSide } from "./orders";

export interface TrailLeg extends Leg {
  /** Distance kept from the price; null for a leg that stays where it is. */
  gap: number | null;
}

export interface TrailStepResult {
  sl: number;
  legs: TrailLeg[];
  slMove: number;
  tpMove: number;
}

/**
 * One trailing step at `price`: the stop (when `slGap` is given) and each leg with a gap move to
 * the better of where they are and their gap from the price. Legs come back nearest to the
 * entry first.
 */
export function trailStep(
  side: string,
  price: number,
  slGap: number | null,
  curSl: number,
  legs: readonly TrailLeg[],
  entry: number,
): TrailStepResult {
  const dir = side === "BUY" ? 1 : -1;
  const better = (a: number, b: number) => (dir === 1 ? Math.max(a, b) : Math.min(a, b));
  const sl = slGap === null ? curSl : better(curSl, price - dir * slGap);
  let tpMove = 0;
  const moved = legs.map((leg) => {
    if (leg.gap === null) return { ...leg };
    const next = better(leg.price, price + dir * leg.gap);
    tpMove = Math.max(tpMove, Math.abs(next - leg.price));
    return { ...leg, price: next };
  });
  return { sl, legs: sortLegs(moved, entry), slMove: Math.abs(sl - curSl), tpMove };
}

/**
 * The gaps of `n` resting legs. A filled leg is always the nearest one, so with too many gaps
 * the front ones go; with too few the rest trail nothing.
 */
export function alignGaps(gaps: readonly (number | null)[], n: number): (number | null)[] {
  if (gaps.length >= n) return gaps.slice(gaps.length - n);
  return [...gaps, ...Array<null>(n - gaps.length).fill(null)];
}

/** The smallest move worth an exchange round trip: 2 ticks, or a tenth of the smallest gap. */
export function minTrailStep(
  slGap: number | null,
  tpGaps: readonly (number | null)[],
  tick: number,
): number {
  const gaps = [slGap, ...tpGaps].filter((g): g is number => g !== null);
  const smallest = gaps.length === 0 ? 0 : Math.min(...gaps);
  return Math.max(2 * tick, 0.1 * smallest);
}

/** A trail as the service keeps it for a position it owns. */
export interface TrailRecord {
  side: OrderSide;
  entry: number;
  slGap: number | null;
  tpGaps: (number | null)[];
  tick: number;
}

export interface VenuePosition {
  /** Signed position amount. */
  amt: number;
  entry: number;
  mark: number;
}

export type TrailDecision =
  null | { drop: true } | { sl: number | null; legs: Leg[]; tpGaps: (number | null)[] };

/**
 * What to do with an owned trail: null when nothing needs to change, `{drop: true}` when the
 * position it was made for is gone (closed, flipped or re-entered at another price), else the
 * new stop (null when no stop rests) and legs to place.
 */
export function decideTrail(
  record: TrailRecord,
  position: VenuePosition,
  stop: number | null,
  restingLegs: readonly Leg[],
): TrailDecision {
  const side = position.amt > 0 ? "BUY" : position.amt < 0 ? "SELL" : null;
  const entryMoved =
    Math.abs(position.entry - record.entry) > Math.max(1e-12, Math.abs(record.entry) * 1e-9);
  if (side === null || side !== record.side || entryMoved) return { drop: true };
  if (!(position.mark > 0)) return null;
  // A trailed stop only ever moves a stop that rests; it is never invented.
  if (record.slGap !== null && stop === null) return null;
  const gaps = alignGaps(record.tpGaps, restingLegs.length);
  const legs = restingLegs.map((l, i) => ({ price: l.price, qty: l.qty, gap: gaps[i] ?? null }));
  const step = trailStep(side, position.mark, record.slGap, stop ?? 0, legs, record.entry);
  const min = minTrailStep(record.slGap, gaps, record.tick);
  if (step.slMove < min && step.tpMove < min) return null;
  // Replacing orders at the prices they already have would only open a gap in the protection.
  if (step.slMove === 0 && step.tpMove === 0) return null;
  return {
    sl: stop === null ? null : step.sl,
    legs: step.legs.map((l) => ({ price: l.price, qty: l.qty })),
    tpGaps: step.legs.map((l) => l.gap),
  };
}
