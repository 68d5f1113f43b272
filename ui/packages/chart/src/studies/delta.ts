import type { Series, Values } from "./types";

/** Bar `i`'s buy − sell = 2 × taker-buy − volume, in quote currency when `usd`; null where the
 *  taker-buy volume is unknown (never a zero that would read as a balanced bar). */
export function barDeltaAt(s: Series, usd: boolean, i: number): number | null {
  const b = s.buyVol[i];
  if (b === null || b === undefined) return null;
  const d = 2 * b - s.volume[i]!;
  return usd ? d * s.close[i]! : d;
}

/** `barDeltaAt` of every bar. */
export function barDelta(s: Series, usd: boolean): Values {
  return s.buyVol.map((_, i) => barDeltaAt(s, usd, i));
}
