// Volume-weighted average price per session, anchored at a candle, and the previous-period levels.

import type { ChartCandle } from "../adapter";
import { mondayWeekKey, utcDayKey } from "./periods";
import type { Values } from "./types";

export interface VwapResult {
  vwap: Values;
  upper: Values;
  lower: Values;
}

type Bar = Pick<ChartCandle, "time" | "high" | "low" | "close" | "volume">;

/** Sums restart whenever `key` of the bar time changes; bands at ± one volume-weighted standard
 *  deviation of the typical price. Bars of a session before any volume stay null. */
export function sessionVwap(bars: readonly Bar[], key: (t: number) => number): VwapResult {
  const n = bars.length;
  const vwap: Values = new Array<number | null>(n).fill(null);
  const upper = vwap.slice();
  const lower = vwap.slice();
  let current: number | null = null;
  let pv = 0;
  let p2v = 0;
  let vs = 0;
  for (let i = 0; i < n; i++) {
    const b = bars[i]!;
    const k = key(b.time);
    if (k !== current) {
      current = k;
      pv = p2v = vs = 0;
    }
    const p = (b.high + b.low + b.close) / 3;
    const v = b.volume || 0;
    pv += p * v;
    p2v += p * p * v;
    vs += v;
    if (vs > 0) {
      const m = pv / vs;
      const dev = Math.sqrt(Math.max(0, p2v / vs - m * m));
      vwap[i] = m;
      upper[i] = m + dev;
      lower[i] = m - dev;
    }
  }
  return { vwap, upper, lower };
}

export function anchoredVwap(bars: readonly Bar[], anchor: number): VwapResult {
  const r = sessionVwap(bars, (t) => (t < anchor ? 0 : 1));
  for (let i = 0; i < bars.length && bars[i]!.time < anchor; i++) {
    r.vwap[i] = r.upper[i] = r.lower[i] = null;
  }
  return r;
}

/** A history that starts inside a session would sum from the first loaded bar, which is wrong:
 *  that session's values are dropped. */
export function dropPartialFirstSession(
  r: VwapResult,
  bars: readonly Pick<ChartCandle, "time">[],
  key: (t: number) => number,
): VwapResult {
  if (bars.length < 2) return r;
  const t0 = bars[0]!.time;
  const step = bars[1]!.time - t0;
  const first = key(t0);
  if (key(t0 - step) !== first) return r;
  for (let i = 0; i < bars.length && key(bars[i]!.time) === first; i++) {
    r.vwap[i] = r.upper[i] = r.lower[i] = null;
  }
  return r;
}

export interface PrevLevel {
  label: string;
  price: number;
  color: string;
  /** Time of the bar that set it. */
  time: number;
}

/** PDH/PDL of the previous UTC day, PWH/PWL of the previous Monday week, DO of the current day. */
export function previousLevels(bars: readonly Bar[]): PrevLevel[] {
  const n = bars.length;
  if (n === 0) return [];
  const last = bars[n - 1]!.time;
  const day = utcDayKey(last);
  const week = mondayWeekKey(last);
  const extremes = (match: (t: number) => boolean) => {
    let hi: Bar | null = null;
    let lo: Bar | null = null;
    for (const b of bars) {
      if (!match(b.time)) continue;
      if (hi === null || b.high > hi.high) hi = b;
      if (lo === null || b.low < lo.low) lo = b;
    }
    return { hi, lo };
  };
  const out: PrevLevel[] = [];
  const d = extremes((t) => utcDayKey(t) === day - 1);
  if (d.hi) out.push({ label: "PDH", price: d.hi.high, color: "mid", time: d.hi.time });
  if (d.lo) out.push({ label: "PDL", price: d.lo.low, color: "mid", time: d.lo.time });
  const w = extremes((t) => mondayWeekKey(t) === week - 1);
  if (w.hi) out.push({ label: "PWH", price: w.hi.high, color: "low", time: w.hi.time });
  if (w.lo) out.push({ label: "PWL", price: w.lo.low, color: "low", time: w.lo.time });
  const open = bars.find((b) => utcDayKey(b.time) === day);
  if (open) out.push({ label: "DO", price: open.close, color: "hi", time: open.time });
  return out;
}
