// Where positions opened at high-volume swing pivots on standard leverage would be liquidated:
// a pivot high projects short liquidations above it, a pivot low long liquidations below it.
// Levels that price already reached are gone; the rest fade with age.

export interface LiqLevel {
  /** The pivot bar. */
  startIdx: number;
  price: number;
  lev: "100x" | "50x" | "25x" | "10x" | "5x";
  alpha: number;
  risk: number;
  /** Projected from a pivot high: a short liquidation above price. */
  isShort: boolean;
  /** Pivot volume over its 50-bar average. */
  volumeScore: number;
  hot: boolean;
}

const TIERS = [
  { lev: "100x", risk: 0.01, alpha: 0.88, mult: 1.0 },
  { lev: "50x", risk: 0.02, alpha: 0.68, mult: 0.9 },
  { lev: "25x", risk: 0.04, alpha: 0.48, mult: 0.8 },
  { lev: "10x", risk: 0.1, alpha: 0.28, mult: 0.7 },
  { lev: "5x", risk: 0.2, alpha: 0.14, mult: 0.6 },
] as const;

const AVG_BARS = 50;
const PIVOT_SIDE = 3;
const RANGE = 0.1;
const MERGE = 0.001;
const KEEP = 300;
const HOT_SCORE = 2.5;

export function computeLiquidationLevels(
  highs: readonly number[],
  lows: readonly number[],
  closes: readonly number[],
  volumes: readonly number[],
  sensitivity = 1.2,
): LiqLevel[] {
  const n = closes.length;
  if (n === 0) return [];
  const price = closes[n - 1]!;
  // The mean of the last 50 volumes at every bar (of all bars so far when fewer).
  const avg = new Array<number>(n);
  let sum = 0;
  for (let i = 0; i < n; i++) {
    sum += volumes[i] ?? 0;
    if (i >= AVG_BARS) sum -= volumes[i - AVG_BARS] ?? 0;
    avg[i] = sum / Math.min(i + 1, AVG_BARS);
  }
  // The highest high and lowest low after each bar, to tell whether price reached a level.
  const maxAfter = new Array<number>(n + 1).fill(-Infinity);
  const minAfter = new Array<number>(n + 1).fill(Infinity);
  for (let i = n - 1; i >= 0; i--) {
    maxAfter[i] = Math.max(maxAfter[i + 1]!, highs[i]!);
    minAfter[i] = Math.min(minAfter[i + 1]!, lows[i]!);
  }
  const found: LiqLevel[] = [];
  for (let i = PIVOT_SIDE; i < n - PIVOT_SIDE; i++) {
    const vol = volumes[i] ?? 0;
    if (!(vol > 0) || !(avg[i]! > 0)) continue;
    let pivotHigh = true;
    let pivotLow = true;
    for (let k = 1; k <= PIVOT_SIDE; k++) {
      if (!(highs[i]! > highs[i - k]! && highs[i]! > highs[i + k]!)) pivotHigh = false;
      if (!(lows[i]! < lows[i - k]! && lows[i]! < lows[i + k]!)) pivotLow = false;
    }
    if (!pivotHigh && !pivotLow) continue;
    const score = vol / avg[i]!;
    for (const tier of TIERS) {
      if (vol < sensitivity * tier.mult * avg[i]!) continue;
      const base = { startIdx: i, lev: tier.lev, alpha: tier.alpha, risk: tier.risk };
      const extra = { volumeScore: score, hot: false };
      if (pivotHigh) {
        const p = highs[i]! * (1 + tier.risk);
        if (maxAfter[i + 1]! < p) found.push({ ...base, ...extra, price: p, isShort: true });
      }
      if (pivotLow) {
        const p = lows[i]! / (1 + tier.risk);
        if (minAfter[i + 1]! > p) found.push({ ...base, ...extra, price: p, isShort: false });
      }
    }
  }
  const near = found
    .filter((l) => Math.abs(l.price - price) <= price * RANGE)
    .sort((a, b) => a.price - b.price);
  // A level within 0.1 % above the last kept one replaces it only when it is safer or busier.
  const kept: LiqLevel[] = [];
  for (const l of near) {
    const prev = kept[kept.length - 1];
    if (prev !== undefined && l.price - prev.price < prev.price * MERGE) {
      if (l.risk < prev.risk || l.volumeScore > prev.volumeScore) kept[kept.length - 1] = l;
      continue;
    }
    kept.push(l);
  }
  return kept
    .sort((a, b) => a.startIdx - b.startIdx)
    .slice(-KEEP)
    .map((l) => ({
      ...l,
      alpha: l.alpha * Math.max(0.25, 1 - (n - 1 - l.startIdx) / KEEP),
      hot: l.volumeScore >= HOT_SCORE,
    }));
}
