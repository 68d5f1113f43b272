// The two ways the terminal moves a live position's protection by itself. Automatic break-even
// and the R-step trail follow the trade settings `autoBeAtR` and `autoTrailStepR`; gap trailing,
// switched on per level by the trader, keeps the stop (and chosen take profits) at their distance
// from the price. Both only ever tighten. Pure rules: the session and the hook feed them the
// position, the price and the clock, and send what they decide.

import { alignGaps, minTrailStep, trailStep, type TrailLeg } from "@halvern/sim";
import type { TpLeg } from "./positionSizing";

// ---- automatic break-even and R-step trail ----

export interface AutoStopSettings {
  autoBeAtR: number;
  autoTrailStepR: number;
}

/** What the position readout tells the rule. */
export interface AutoStopInput {
  side: "LONG" | "SHORT";
  entry: number;
  price: number;
  /** Profit in R against the stop the position first had; null without one. */
  pnlR: number | null;
  /** The stop resting now, if any. */
  sl?: number | null;
}

export interface AutoStopState {
  /** Side and entry joined by "|": a new key starts over. */
  key: string;
  beDone: boolean;
  trailedToR: number;
}

export interface AutoStopStep {
  state: AutoStopState | null;
  /** The stop to move to, or null for no move. */
  moveSl: number | null;
}

/** One evaluation. Nothing moves without a readout, without an R basis, or while the position
 *  is run elsewhere (or it is not known yet whether it is). */
export function autoStopStep(
  prev: AutoStopState | null,
  hud: AutoStopInput | null,
  settings: AutoStopSettings,
  handedOver: boolean,
): AutoStopStep {
  if (hud === null || hud.pnlR === null || handedOver) return { state: prev, moveSl: null };
  const key = `${hud.side}|${hud.entry}`;
  const state: AutoStopState =
    prev?.key === key ? { ...prev } : { key, beDone: false, trailedToR: 0 };
  const pnlR = hud.pnlR;
  const riskPerUnit = pnlR !== 0 ? Math.abs(hud.price - hud.entry) / Math.abs(pnlR) : 0;
  if (!(riskPerUnit > 0)) return { state, moveSl: null };
  const dir = hud.side === "LONG" ? 1 : -1;
  // Only ever tightens: a stop the trader already moved past the level stays where it is.
  const tighter = (stop: number) =>
    hud.sl === null || hud.sl === undefined || (stop - hud.sl) * dir > 0 ? stop : null;
  if (settings.autoBeAtR > 0 && !state.beDone && pnlR >= settings.autoBeAtR) {
    return { state: { ...state, beDone: true, trailedToR: 0 }, moveSl: tighter(hud.entry) };
  }
  const step = settings.autoTrailStepR;
  if (step > 0 && state.beDone) {
    const at = trailStopAt({ ...hud, pnlR }, step);
    if (at !== null && at.r > state.trailedToR) {
      return { state: { ...state, trailedToR: at.r }, moveSl: tighter(at.stop) };
    }
  }
  return { state, moveSl: null };
}

/** Where the R-step trail keeps the stop: one step behind the last whole step of profit reached
 *  (floor(pnlR / step) × step − step), that many R from the entry. Null at or below 0 R or
 *  without a risk basis. The session's trail and the chart's projection of it both read this. */
export function trailStopAt(
  hud: Pick<AutoStopInput, "side" | "entry" | "price"> & { pnlR: number },
  stepR: number,
): { r: number; stop: number } | null {
  const r = Math.floor(hud.pnlR / stepR) * stepR - stepR;
  if (!(r > 0)) return null;
  const riskPerR = Math.abs(hud.price - hud.entry) / Math.abs(hud.pnlR);
  if (!(riskPerR > 0)) return null;
  const dir = hud.side === "LONG" ? 1 : -1;
  return { r, stop: Number((hud.entry + dir * r * riskPerR).toFixed(8)) };
}

// ---- gap trailing ----

export const TRAIL_SPACING_MS = 1500;

export interface GapTrail {
  /** The stop's distance to the price, or null when the stop does not trail. */
  sl: number | null;
  /** One distance or null per take-profit leg, nearest leg first. */
  tps: (number | null)[];
  /** The position it was made for: the sign of its size and its entry joined by "|". */
  key: string;
}

export interface TrailPosition {
  /** Signed size, positive long. */
  size: number;
  entry: number;
}

export const trailKeyOf = (p: TrailPosition): string => `${Math.sign(p.size)}|${p.entry}`;

export interface TrailContext {
  position: TrailPosition | null;
  /** The symbol's last trade. */
  price: number | null;
  stop: number | null;
  /** The take-profit legs, nearest to the entry first. */
  legs: readonly TpLeg[];
}

export type TrailToggle =
  | { ok: false; reason: string }
  | { ok: true; trail: GapTrail | null; message: string; on: boolean };

/** Switches trailing of the stop or of one take profit (the one nearest `at`, or without it the
 *  nearest one ahead of the price). */
export function toggleGapTrail(
  trail: GapTrail | null,
  which: "sl" | "tp",
  at: number | null,
  ctx: TrailContext,
): TrailToggle {
  const { position, price, stop, legs } = ctx;
  if (position === null || position.size === 0 || price === null) {
    return { ok: false, reason: "Needs an open position" };
  }
  const dir = position.size > 0 ? 1 : -1;
  let sl = trail?.sl ?? null;
  const tps = alignGaps(trail?.tps ?? [], legs.length);
  let message: string;
  let on: boolean;
  if (which === "sl") {
    if (sl !== null) {
      sl = null;
      message = "Stop trailing off";
      on = false;
    } else {
      if (stop === null || !((price - stop) * dir > 0)) {
        return { ok: false, reason: "Needs a stop on the loss side of the price" };
      }
      sl = Math.abs(price - stop);
      message = "Stop trailing on";
      on = true;
    }
  } else {
    if (legs.length === 0) return { ok: false, reason: "Needs a take profit" };
    const candidates = legs
      .map((l, i) => ({ i, price: l.price }))
      .filter((l) => at !== null || (l.price - price) * dir > 0);
    const from = at ?? price;
    let chosen: { i: number; price: number } | null = null;
    for (const c of candidates) {
      if (chosen === null || Math.abs(c.price - from) < Math.abs(chosen.price - from)) chosen = c;
    }
    if (chosen === null) return { ok: false, reason: "No take profit ahead of the price" };
    if (tps[chosen.i] !== null && tps[chosen.i] !== undefined) {
      tps[chosen.i] = null;
      message = "Target trailing off";
      on = false;
    } else {
      if (stop === null) return { ok: false, reason: "Needs a stop and a take profit" };
      if (!((chosen.price - price) * dir > 0)) {
        return { ok: false, reason: "That take profit is behind the price" };
      }
      tps[chosen.i] = Math.abs(chosen.price - price);
      message = "Target trailing on";
      on = true;
    }
  }
  const anyGap = sl !== null || tps.some((g) => g !== null);
  return {
    ok: true,
    trail: anyGap ? { sl, tps, key: trailKeyOf(position) } : null,
    message,
    on,
  };
}

export type TrailDecision =
  | null
  | { drop: true }
  | {
      drop: false;
      sl: number;
      legs: TpLeg[];
      /** The trail's gaps in the legs' new order. */
      tps: (number | null)[];
      slMoved: boolean;
      /** Indexes (in the new order) of the trailed legs, when any leg moved. */
      movedLegs: number[];
    };

export interface TrailStepContext extends TrailContext {
  tick: number;
  /** A protective edit is queued or in flight. */
  editing: boolean;
  now: number;
  /** When the last trail move was sent. */
  lastMoveAt: number;
}

/** One trail step on a published price: null for nothing, drop when the position it was made for
 *  is gone, else the new protection to send. */
export function gapTrailStep(trail: GapTrail | null, ctx: TrailStepContext): TrailDecision {
  if (trail === null) return null;
  const { position, price, stop } = ctx;
  if (position === null || position.size === 0 || trailKeyOf(position) !== trail.key) {
    return { drop: true };
  }
  if (price === null || stop === null) return null;
  if (ctx.editing || ctx.now - ctx.lastMoveAt < TRAIL_SPACING_MS) return null;
  const gaps = alignGaps(trail.tps, ctx.legs.length);
  const legs: TrailLeg[] = ctx.legs.map((l, i) => ({ ...l, gap: gaps[i] ?? null }));
  const side = position.size > 0 ? "BUY" : "SELL";
  const step = trailStep(side, price, trail.sl, stop, legs, position.entry);
  const min = minTrailStep(trail.sl, gaps, ctx.tick);
  if (step.slMove < min && step.tpMove < min) return null;
  return {
    drop: false,
    sl: step.sl,
    legs: step.legs.map((l) => ({ price: l.price, qty: l.qty })),
    tps: step.legs.map((l) => l.gap),
    slMoved: step.slMove > 0,
    movedLegs: step.tpMove > 0 ? step.legs.flatMap((l, i) => (l.gap !== null ? [i] : [])) : [],
  };
}
