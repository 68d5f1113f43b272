// Live numbers of one symbol's open position: profit in dollars, percent, ticks and R, time in
// trade, worst and best excursion and the distances to stop and target. The automatic
// break-even and trailing and the chart's trail projection read them; nothing here trades.
//
// R is measured against the stop that was live when the position was first seen (or the first
// stop set after that), so moving the stop later does not move the R basis.

export interface HudPosition {
  /** Signed size: above 0 for a long. */
  size: number;
  entry: number;
  unrealizedPnl: number;
}

export interface HudInput {
  position: HudPosition | null;
  /** The current price, or null while unknown. */
  price: number | null;
  /** The active stop and target, or null. */
  sl: number | null;
  tp: number | null;
  tick: number;
}

export interface PositionHud {
  side: "LONG" | "SHORT";
  size: number;
  entry: number;
  price: number;
  pnlUsd: number;
  pnlPct: number;
  pnlTicks: number;
  pnlR: number | null;
  heldMs: number;
  maeR: number | null;
  mfeR: number | null;
  maeUsd: number;
  mfeUsd: number;
  sl: number | null;
  tp: number | null;
  slTicks: number | null;
  tpTicks: number | null;
}

interface Trackers {
  identity: string;
  openedAt: number;
  initialSl: number | null;
  worstUsd: number;
  bestUsd: number;
}

/** A flip of side or a new entry price makes a new position. */
const identityOf = (p: HudPosition): string => `${Math.sign(p.size)}|${p.entry}`;

/**
 * The readout's memory of the current position (opening time, R basis, excursions). `read`
 * may be called any number of times with the same input: it only ever widens the excursions.
 */
export class PositionHudTracker {
  private t: Trackers | null = null;

  constructor(private readonly clock: () => number = Date.now) {}

  read(input: HudInput): PositionHud | null {
    const { position, price, sl, tp, tick } = input;
    const now = this.clock();
    if (position === null) {
      this.t = null;
      return null;
    }
    const identity = identityOf(position);
    if (this.t === null || this.t.identity !== identity) {
      this.t = { identity, openedAt: now, initialSl: sl, worstUsd: 0, bestUsd: 0 };
    } else if (this.t.initialSl === null && sl !== null) {
      this.t.initialSl = sl;
    }
    if (price === null || !(price > 0)) return null;

    const t = this.t;
    const dir = position.size < 0 ? -1 : 1;
    const size = Math.abs(position.size);
    const entry = position.entry;
    const pnlUsd = (price - entry) * dir * size;
    t.worstUsd = Math.min(t.worstUsd, pnlUsd);
    t.bestUsd = Math.max(t.bestUsd, pnlUsd);
    const risk = t.initialSl === null ? 0 : Math.abs(entry - t.initialSl) * size;
    const inR = (usd: number) => (risk > 0 ? usd / risk : null);
    const ticksTo = (level: number | null) =>
      level === null || !(tick > 0) ? null : (level - price) / tick;
    const stop = sl ?? t.initialSl;
    return {
      side: dir === 1 ? "LONG" : "SHORT",
      size,
      entry,
      price,
      pnlUsd,
      pnlPct: ((price - entry) / entry) * 100 * dir,
      pnlTicks: tick > 0 ? ((price - entry) * dir) / tick : 0,
      pnlR: inR(pnlUsd),
      heldMs: now - t.openedAt,
      maeR: inR(t.worstUsd),
      mfeR: inR(t.bestUsd),
      maeUsd: t.worstUsd,
      mfeUsd: t.bestUsd,
      sl: stop,
      tp,
      slTicks: ticksTo(stop),
      tpTicks: ticksTo(tp),
    };
  }
}
