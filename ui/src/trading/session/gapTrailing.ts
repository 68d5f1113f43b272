// The session's gap trailing: switching the stop's or a target's trail, and the trail step on
// each published price, sent as a silent protective edit through the session's serial chain.
// A failed move switches trailing off and says so: a trail that silently stopped following
// would leave the trader believing the stop still moves.

import { tr } from "@halvern/ui";
import { alignGaps } from "@halvern/sim";
import { gapTrailStep, toggleGapTrail, type GapTrail, type TrailContext } from "../autoStop";
import { firePulse, pulseKey } from "./trailPulse";
import { splitQtyEven, type TpLeg } from "../positionSizing";
import { protectiveEditsOf } from "../protectiveEdits";
import type { ProtectedSession } from "./sessionState";

/** The ladder's markers with the trailed stop and targets flagged with the gap they keep; a
 *  target's flag follows its leg, the legs counted nearest the entry first. */
export function withTrailMarks<M extends { kind: string; price: number }>(
  markers: readonly M[],
  trail: GapTrail | null,
  entry: number | null,
): (M & { trailing?: boolean; trailGap?: number })[] {
  if (trail === null) return [...markers];
  const tps = markers
    .filter((m) => m.kind === "TP")
    .map((m) => m.price)
    .sort((a, b) => (entry === null ? 0 : Math.abs(a - entry) - Math.abs(b - entry)));
  const gaps = alignGaps(trail.tps, tps.length);
  return markers.map((m) => {
    const gap = m.kind === "SL" ? trail.sl : m.kind === "TP" ? gaps[tps.indexOf(m.price)] : null;
    return gap === null || gap === undefined ? m : { ...m, trailing: true, trailGap: gap };
  });
}

export class GapTrailing {
  private lastMoveAt = 0;
  private stepping = false;

  constructor(private readonly session: ProtectedSession) {}

  /** The take-profit legs (the ladder, else the single shown target with the position's size;
   *  legs without a quantity re-split over the position) and the stop, as the trail sees them. */
  private context(): TrailContext {
    const s = this.session;
    const { position, activeSl, activeTp, draft, lastTrade, symbol } = s.getState();
    const size = Math.abs(position?.size ?? 0);
    let legs: TpLeg[] =
      s.activeTpLegs !== null
        ? s.activeTpLegs.map((l) => ({ ...l }))
        : activeTp !== null
          ? [{ price: activeTp, qty: size }]
          : [];
    if (legs.some((l) => !(l.qty > 0))) {
      const shares = splitQtyEven(size, legs.length, s.filters()?.stepSize ?? 0);
      legs = legs.map((l, i) => ({ price: l.price, qty: shares[i] ?? 0 }));
    }
    return {
      position: position === null ? null : { size: position.size, entry: position.entry },
      price: lastTrade !== null && lastTrade.symbol === symbol ? lastTrade.price : null,
      stop: activeSl ?? draft.sl,
      legs,
    };
  }

  toggle(which: "sl" | "tp", at: number | null): void {
    const s = this.session;
    const symbol = s.getState().symbol;
    const out = toggleGapTrail(s.getState().trail, which, at, this.context());
    if (!out.ok) {
      s.notif.push(
        { kind: "reject", title: tr("Trailing not started"), detail: tr(out.reason), symbol },
        4000,
      );
      return;
    }
    s.setTrail(out.trail);
    s.notif.push(
      { kind: out.on ? "fill" : "warn", title: tr(out.message), detail: symbol, symbol },
      3000,
    );
  }

  /** One step on the current price; called on every published price and trail change. */
  step(): void {
    const s = this.session;
    const trail: GapTrail | null = s.getState().trail;
    if (trail === null || this.stepping) return;
    const ctx = this.context();
    const decision = gapTrailStep(trail, {
      ...ctx,
      tick: s.filters()?.tickSize ?? 0,
      editing: s.protectiveEdits > 0,
      now: Date.now(),
      lastMoveAt: this.lastMoveAt,
    });
    if (decision === null) return;
    if (decision.drop) {
      s.setTrail(null);
      return;
    }
    const now = Date.now();
    this.lastMoveAt = now;
    const symbol = s.getState().symbol;
    if (decision.slMoved) firePulse(symbol, "SL");
    for (const i of decision.movedLegs) firePulse(symbol, pulseKey("TP", i));
    const entrySide = (ctx.position?.size ?? 0) > 0 ? "BUY" : "SELL";
    // Painting the move publishes again; the step must not re-enter from that publish.
    this.stepping = true;
    let sent: Promise<void>;
    try {
      s.setTrail({ ...trail, tps: decision.tps });
      sent = protectiveEditsOf(s).placeProtection(entrySide, decision.sl, decision.legs, true);
    } finally {
      this.stepping = false;
    }
    sent.catch((e: unknown) => {
      s.setTrail(null);
      s.notif.push({
        kind: "reject",
        title: tr("Trailing stopped"),
        detail: String(e),
        symbol: s.getState().symbol,
      });
    });
  }
}
