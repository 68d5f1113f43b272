// Spring and UTAD: a bar that pierces the edge of the recent range and closes back inside it, a
// false break that traps the traders who followed it.

import type { ChartCandle } from "../adapter";

export interface SpringUtadEvent {
  idx: number;
  kind: "spring" | "utad";
  /** The range edge pierced. */
  levelPrice: number;
  /** How far the wick went. */
  wickPrice: number;
}

export function detectSpringUtad(
  candles: readonly ChartCandle[],
  rangeLen = 20,
): SpringUtadEvent[] {
  const out: SpringUtadEvent[] = [];
  if (rangeLen < 1) return out;
  for (let i = rangeLen; i < candles.length; i++) {
    // The range before the bar, so the level exists before it is broken.
    let hi = -Infinity;
    let lo = Infinity;
    for (let k = i - rangeLen; k < i; k++) {
      hi = Math.max(hi, candles[k]!.high);
      lo = Math.min(lo, candles[k]!.low);
    }
    const c = candles[i]!;
    if (c.low < lo && c.close > lo) {
      out.push({ idx: i, kind: "spring", levelPrice: lo, wickPrice: c.low });
    } else if (c.high > hi && c.close < hi) {
      out.push({ idx: i, kind: "utad", levelPrice: hi, wickPrice: c.high });
    }
  }
  return out;
}
