// The take-profit legs the ladder's position card has seen for the current position: a leg the
// exchange stops listing counts as filled only when the position shrank in the same step, so the
// card can keep a filled leg ticked after the exchange forgot it.

import { reconcileTpFills, type BarTp } from "../positions/positionBar";

export interface SeenLegs {
  /** Entry and sign of the position the legs belong to; null while flat. */
  identity: string | null;
  legs: BarTp[];
  /** Absolute size at the last step. */
  size: number;
}

export const NO_LEGS: SeenLegs = { identity: null, legs: [], size: 0 };

export interface LegSource {
  position: { entry: number; size: number } | null;
  /** The resting take-profit ladder, nearest first; null unless there are several legs. */
  legs: readonly { price: number; qty: number }[] | null;
  /** The single resting take-profit, used when there is no ladder. */
  activeTp: number | null;
}

/** One step: a new position (another entry or side) starts from no legs at its current size. */
export function nextSeenLegs(prev: SeenLegs, src: LegSource): SeenLegs {
  const p = src.position;
  if (p === null || p.size === 0) return NO_LEGS;
  const identity = `${p.entry}|${Math.sign(p.size)}`;
  const size = Math.abs(p.size);
  const base = identity === prev.identity ? prev : { identity, legs: [], size };
  const current = src.legs ?? (src.activeTp !== null ? [{ price: src.activeTp, qty: size }] : []);
  return { identity, legs: reconcileTpFills(base.legs, current, base.size, size), size };
}
