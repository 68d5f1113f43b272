// Open interest, funding and daily bars, loaded through the host adapter and kept for the page.
// Readers never wait: they get what is loaded, a due refresh starts in the background, and the
// version counter changes after every load so study caches keyed on it recompute.

import { chartAdapter, type DerivPoint } from "../adapter";
import type { ChartCandle } from "../adapter";
import type { StudyExternal } from "./types";

export type DerivKind = "openInterest" | "funding" | "daily";

interface Entry {
  at: number;
  pts: DerivPoint[];
  loading: boolean;
  failed: boolean;
}

const OI_PERIODS: readonly [string, number][] = [
  ["5m", 300],
  ["15m", 900],
  ["30m", 1800],
  ["1h", 3600],
  ["2h", 7200],
  ["4h", 14400],
  ["6h", 21600],
  ["12h", 43200],
  ["1d", 86400],
];

/** The venue publishes no 1m or 3m open interest: such charts hold one value for several bars. */
export function oiPeriodFor(tfSec: number): string {
  for (const [p, sec] of OI_PERIODS) if (sec >= tfSec) return p;
  return "1d";
}

const RETRY_FAILED_MS = 30_000;
const FRESH_MS: Record<DerivKind, number> = {
  openInterest: 60_000,
  funding: 300_000,
  daily: 600_000,
};

const entries = new Map<string, Entry>();
let version = 0;
let clock: () => number = () => Date.now();

/** Tests move time by hand. */
export function setDerivClock(now: () => number): void {
  clock = now;
}

function keyOf(kind: DerivKind, symbol: string, tfSec: number): string {
  if (kind === "openInterest") return `oi:${symbol}:${oiPeriodFor(tfSec)}`;
  if (kind === "funding") return `fr:${symbol}`;
  return `d1:${symbol}`;
}

function load(kind: DerivKind, symbol: string, tfSec: number): Promise<DerivPoint[]> {
  const host = chartAdapter();
  if (kind === "daily") return host.dailyBars(symbol, 400);
  if (kind === "openInterest") {
    return host.openInterest ? host.openInterest(symbol, oiPeriodFor(tfSec)) : Promise.resolve([]);
  }
  return host.funding ? host.funding(symbol) : Promise.resolve([]);
}

function ensure(kind: DerivKind, symbol: string, tfSec: number): Entry {
  const key = keyOf(kind, symbol, tfSec);
  let e = entries.get(key);
  if (e === undefined) {
    e = { at: 0, pts: [], loading: false, failed: false };
    entries.set(key, e);
  }
  const now = clock();
  const due = e.at === 0 || now - e.at > (e.failed ? RETRY_FAILED_MS : FRESH_MS[kind]);
  if (due && !e.loading) {
    const entry = e;
    entry.loading = true;
    const done = (pts: DerivPoint[] | null) => {
      if (pts !== null) {
        entry.pts = pts;
        entry.failed = pts.length === 0;
      } else entry.failed = true;
      entry.loading = false;
      entry.at = clock();
      version++;
    };
    let pending: Promise<DerivPoint[]>;
    try {
      pending = load(kind, symbol, tfSec);
    } catch (err) {
      pending = Promise.reject(err);
    }
    pending.then(done, () => done(null));
  }
  return e;
}

/** The store's version, starting a due refresh of this entry. */
export function touchDeriv(kind: DerivKind, symbol: string, tfSec: number): number {
  ensure(kind, symbol, tfSec);
  return version;
}

export function derivPoints(kind: DerivKind, symbol: string, tfSec: number): DerivPoint[] {
  return ensure(kind, symbol, tfSec).pts;
}

/** Each bar takes the latest point stamped at or before its close: a snapshot stamped with the
 *  moment it describes belongs to the bar that closes then. */
export function alignPoints(
  points: readonly DerivPoint[],
  candles: readonly ChartCandle[],
  tfSec: number,
): StudyExternal {
  const n = candles.length;
  const a = new Array<number | null>(n).fill(null);
  const b = a.slice();
  let p = -1;
  for (let i = 0; i < n; i++) {
    const close = candles[i]!.time + tfSec;
    while (p + 1 < points.length && points[p + 1]!.t <= close) p++;
    if (p >= 0) {
      a[i] = points[p]!.a;
      b[i] = points[p]!.b;
    }
  }
  return { a, b };
}

export function alignedDeriv(
  kind: DerivKind,
  symbol: string,
  tfSec: number,
  candles: readonly ChartCandle[],
): StudyExternal {
  return alignPoints(derivPoints(kind, symbol, tfSec), candles, tfSec);
}
