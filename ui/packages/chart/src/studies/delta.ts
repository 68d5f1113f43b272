import type { Series, Values } from "./types";

/** Per bar buy − sell = 2 × taker-buy − volume, in quote currency when `usd`; null where the
 *  taker-buy volume is unknown (never a zero that would read as a balanced bar). */
export function barDelta(s: Series, usd: boolean): Values {
  return s.buyVol.map((b, i) => {
    if (b === null) return null;
    const d = 2 * b - s.volume[i]!;
    return usd ? d * s.close[i]! : d;
  });
}
