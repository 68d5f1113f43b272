// The range of the chart's fixed-range volume profile and the feed that keeps its profile current:
// the zone is stored per symbol and interval, re-validated on every switch, and the profile is
// recomputed shortly after the zone moves and whenever the candles' signature changes.

import { computeFrvp, type ChartCandle, type FrvpResult } from "@halvern/chart";

export interface FrvpZone {
  /** Seconds. */
  fromTs: number;
  toTs: number;
}

export const frvpZoneKey = (symbol: string, interval: string) => `frvp_zone_${symbol}_${interval}`;

const validZone = (z: unknown): z is FrvpZone => {
  const r = z as Partial<FrvpZone> | null;
  return (
    r !== null &&
    typeof r === "object" &&
    Number.isFinite(r.fromTs) &&
    Number.isFinite(r.toTs) &&
    (r.toTs as number) > (r.fromTs as number)
  );
};

export function readZone(key: string): FrvpZone | null {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(key) ?? "null");
    return validZone(parsed) ? { fromTs: parsed.fromTs, toTs: parsed.toTs } : null;
  } catch {
    return null;
  }
}

export function storeZone(key: string, z: FrvpZone): void {
  try {
    localStorage.setItem(key, JSON.stringify(z));
  } catch {
    // A full or blocked storage keeps the zone for this session only.
  }
}

/** The stored zone when it overlaps the visible window; else a new one ending at the visible end
 *  (not past the data) over 55 % of the visible span, never before the first bar. */
export function chooseZone(
  stored: FrvpZone | null,
  view: { min: number; max: number },
  firstTime: number,
  lastTime: number,
): FrvpZone {
  if (stored !== null && stored.toTs >= view.min && stored.fromTs <= view.max) return stored;
  const end = Math.min(view.max, lastTime);
  const span = Math.max(0.55 * (view.max - view.min), 0.0001 * (end - firstTime));
  return { fromTs: Math.max(firstTime, end - span), toTs: end };
}

/** What the profile reads of the candles: it is recomputed only when this changes. */
export function candleSignature(c: readonly ChartCandle[]): string {
  const last = c[c.length - 1];
  return last === undefined
    ? "0"
    : `${c.length}|${c[0]!.time}|${last.time}|${last.close}|${last.volume}`;
}

export const FRVP_CHECK_MS = 1500;
export const FRVP_ZONE_DEBOUNCE_MS = 80;

export interface FrvpTimers {
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (h: unknown) => void;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (h: unknown) => void;
}

const windowTimers: FrvpTimers = {
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

const EMPTY: FrvpResult = computeFrvp([], 0, 0);

/** Recomputes the profile of the zone over the chart's current candle array. */
export class FrvpFeed {
  profile: FrvpResult = EMPTY;
  private zone: FrvpZone | null = null;
  private signature = "";
  private check: unknown = null;
  private debounce: unknown = null;

  constructor(
    private readonly candles: () => readonly ChartCandle[],
    private readonly changed: () => void,
    private readonly timers: FrvpTimers = windowTimers,
  ) {}

  start(): void {
    this.check ??= this.timers.setInterval(() => this.tick(), FRVP_CHECK_MS);
  }

  stop(): void {
    if (this.check !== null) this.timers.clearInterval(this.check);
    if (this.debounce !== null) this.timers.clearTimeout(this.debounce);
    this.check = null;
    this.debounce = null;
  }

  setZone(zone: FrvpZone | null): void {
    this.zone = zone;
    if (this.debounce !== null) this.timers.clearTimeout(this.debounce);
    this.debounce = this.timers.setTimeout(() => {
      this.debounce = null;
      this.compute();
    }, FRVP_ZONE_DEBOUNCE_MS);
  }

  /** The periodic check: nothing is computed while the signature stands. */
  tick(): void {
    if (candleSignature(this.candles()) === this.signature) return;
    this.compute();
  }

  private compute(): void {
    const candles = this.candles();
    this.signature = candleSignature(candles);
    const z = this.zone;
    this.profile =
      z === null || candles.length === 0 ? EMPTY : computeFrvp(candles, z.fromTs, z.toTs);
    this.changed();
  }
}
