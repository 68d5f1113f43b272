// The settings preview's chart: a fixed series of candles from a seeded generator, so the same
// picture answers every change, and the demo position drawn over it in R.

export interface MockCandle {
  o: number;
  h: number;
  l: number;
  c: number;
}

/** A linear congruential generator (seed 7, 31-bit): the same numbers on every run. */
function seeded(seed = 7): () => number {
  let s = seed;
  return () => {
    s = (s * 1103515245 + 12345) & 0x7fffffff;
    return s / 0x7fffffff;
  };
}

/** 70 candles from 100: each opens at the last close, moves by (r − 0.46) × 6, with wicks of up
 *  to 3 beyond its body. */
export function mockCandles(n = 70): MockCandle[] {
  const r = seeded();
  const out: MockCandle[] = [];
  let close = 100;
  for (let i = 0; i < n; i++) {
    const o = close;
    const c = o + (r() - 0.46) * 6;
    out.push({ o, c, h: Math.max(o, c) + r() * 3, l: Math.min(o, c) - r() * 3 });
    close = c;
  }
  return out;
}

/** One R of the demo position, in chart units. */
export const MOCK_R = 16;
const FALLBACK_STEPS = [0.7, 1.4, 2.4];

/** The demo position's levels: the entry 5 under the last close, the stop one R under it, the
 *  targets at the first four take-profit steps (the defaults when there are none). */
export function mockLevels(
  lastClose: number,
  tpSteps: readonly number[],
): { entry: number; stop: number; targets: { r: number; price: number }[] } {
  const entry = lastClose - 5;
  const steps = tpSteps.filter((r) => Number.isFinite(r) && r > 0).slice(0, 4);
  return {
    entry,
    stop: entry - MOCK_R,
    targets: (steps.length > 0 ? steps : FALLBACK_STEPS).map((r) => ({
      r,
      price: entry + r * MOCK_R,
    })),
  };
}

/** The dash pattern of the alert line's style. */
export function alertDashArray(dash: string): string | undefined {
  return dash === "dash" ? "8 5" : dash === "dot" ? "2 5" : undefined;
}

/** The price a tag reads for a chart value. */
export function mockPriceText(value: number): string {
  return (61000 + 2 * value).toFixed(1);
}
