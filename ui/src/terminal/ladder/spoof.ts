// Spoofing: a large level that is pulled fast while the price walks toward it, without fills to
// explain the drop. The thresholds are fixed per tracker; its owner builds a new one when a
// setting changes. Sizes are notional dollars, times ms.

import type { BookSide } from "./density";

export interface LevelSnapshot {
  price: number;
  usd: number;
  side: BookSide;
}

export interface SpoofEvent {
  price: number;
  side: BookSide;
  /** The size that was pulled. */
  usd: number;
  t: number;
}

interface TrackedLevel {
  side: BookSide;
  /** Last size seen at or above the large threshold; 0 when never large or already reported. */
  bigUsd: number;
  bigSince: number;
  lastBigAt: number;
  /** Dollars traded at this price since it was last large. */
  execSinceBig: number;
  refDist: number;
  prevRefDist: number;
  refAt: number;
}

const APPROACH_WINDOW_MS = 3000;
const PULLED_FRACTION = 0.25;
const FILL_FRACTION = 0.5;

/** Nearest-rank percentile (p in 0..100); 0 for an empty list. */
export function percentileOf(values: readonly number[], p: number): number {
  const n = values.length;
  if (n === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(n - 1, Math.max(0, Math.ceil((p / 100) * n) - 1))] as number;
}

export class SpoofTracker {
  private readonly levels = new Map<number, TrackedLevel>();
  private events: SpoofEvent[] = [];
  private largeUsd: number;

  constructor(
    readonly minUsd: number,
    readonly pullMs: number,
    readonly eventsWindowMs = 300_000,
    readonly minLifeMs = 0,
    readonly percentile = 0,
  ) {
    this.largeUsd = minUsd;
  }

  /** Callers fold trades in before the book sample, so a level eaten by fills is seen as eaten. */
  addExecuted(price: number, usd: number): void {
    const level = this.levels.get(price);
    if (level !== undefined && level.bigUsd > 0) level.execSinceBig += usd;
  }

  sample(levels: readonly LevelSnapshot[], mid: number, now: number): void {
    if (!(mid > 0)) return;
    this.largeUsd = Math.max(
      this.minUsd,
      this.percentile > 0
        ? percentileOf(
            levels.map((l) => l.usd),
            this.percentile,
          )
        : 0,
    );
    const seen = new Set<number>();
    for (const l of levels) {
      seen.add(l.price);
      const dist = Math.abs(l.price - mid) / mid;
      let tracked = this.levels.get(l.price);
      if (tracked === undefined) {
        tracked = {
          side: l.side,
          bigUsd: 0,
          bigSince: 0,
          lastBigAt: 0,
          execSinceBig: 0,
          refDist: dist,
          prevRefDist: dist,
          refAt: now,
        };
        this.levels.set(l.price, tracked);
      }
      this.update(tracked, l.price, l.usd, dist, mid, now);
    }
    for (const [price, tracked] of this.levels) {
      if (seen.has(price)) continue;
      this.update(tracked, price, 0, Math.abs(price - mid) / mid, mid, now);
      this.levels.delete(price);
    }
    const from = now - this.eventsWindowMs;
    this.events = this.events.filter((e) => e.t >= from);
  }

  private update(
    l: TrackedLevel,
    price: number,
    usd: number,
    dist: number,
    mid: number,
    now: number,
  ): void {
    if (usd >= this.largeUsd) {
      if (l.bigUsd === 0) l.bigSince = now;
      l.bigUsd = usd;
      l.lastBigAt = now;
      l.execSinceBig = 0;
    } else if (l.bigUsd > 0 && usd < PULLED_FRACTION * l.bigUsd) {
      const fast = now - l.lastBigAt <= this.pullMs;
      const stood = now - l.bigSince >= this.minLifeMs;
      const approached = dist < l.prevRefDist;
      const notReached = l.side === "bid" ? mid > price : mid < price;
      const notFilled = l.execSinceBig < FILL_FRACTION * (l.bigUsd - usd);
      if (fast && stood && approached && notReached && notFilled) {
        this.events.push({ price, side: l.side, usd: l.bigUsd, t: now });
      }
      // Reported or not, the pull is spent: one level gives at most one event per pull.
      l.bigUsd = 0;
    }
    if (now - l.refAt >= APPROACH_WINDOW_MS) {
      l.prevRefDist = l.refDist;
      l.refDist = dist;
      l.refAt = now;
    }
  }

  threshold(): number {
    return this.largeUsd;
  }

  recent(): readonly SpoofEvent[] {
    return this.events;
  }

  reset(): void {
    this.levels.clear();
    this.events = [];
  }
}
