// The estimated liquidation heat map: every bar's traded value is taken as new positions opened
// at its close across four leverage tiers, longs liquidated below and shorts above; levels fade
// slowly and are cleared once price trades through them. The grid is rasterised once into an
// image of one pixel per cell, which the painter copies scaled onto the chart.

/** Leverage tiers and the share of new positions each takes. */
export const LEV_TIERS: readonly { leverage: number; share: number }[] = [
  { leverage: 100, share: 0.1 },
  { leverage: 50, share: 0.2 },
  { leverage: 25, share: 0.3 },
  { leverage: 10, share: 0.4 },
];

/** The bars the map is built from, and the fewest it needs. */
export const LIQ_BARS = 1500;
export const LIQ_MIN_BARS = 12;
export const LIQ_MAX_BINS = 1200;

const DECAY = 0.996;
/** A level weaker than this is gone. */
const ALIVE_FLOOR = 1;
/** Where a real liquidation density is seen, the estimate is trusted this much more. */
const REAL_BOOST = 2.4;
/** The real density is blended into the last part of the bars, rising to full weight. */
const REAL_TAIL = 0.35;

export interface LiqHeatmap {
  /** Column-major: cell (column c, bin b) at c × bins + b; bin 0 is the lowest price. */
  grid: Float32Array;
  cols: number;
  bins: number;
  pMin: number;
  pMax: number;
  binH: number;
  maxCell: number;
}

/** A liquidation that really happened, for blending into the estimate. */
export interface RealLiquidation {
  price: number;
  usd: number;
}

export interface LiqHeatOptions {
  bins?: number;
  /** Taker-buy volume per bar; none splits every deposit evenly between longs and shorts. */
  takerBuy?: readonly number[] | null;
  liquidations?: readonly RealLiquidation[] | null;
}

/** The real liquidations summed by bin and blurred over three bins each side. */
function realDensity(real: readonly RealLiquidation[], bins: number, binOf: (p: number) => number) {
  const raw = new Float64Array(bins);
  for (const l of real) {
    if (l.price > 0 && l.usd > 0) raw[binOf(l.price)]! += l.usd;
  }
  const out = new Float64Array(bins);
  for (let b = 0; b < bins; b++) {
    const v = raw[b]!;
    if (v === 0) continue;
    for (let d = -3; d <= 3; d++) {
      const k = b + d;
      if (k >= 0 && k < bins) out[k]! += v * Math.exp((-d * d) / 4.5);
    }
  }
  return out;
}

export function computeLiqHeatmap(
  times: readonly number[],
  _opens: readonly number[],
  highs: readonly number[],
  lows: readonly number[],
  closes: readonly number[],
  volumes: readonly number[],
  opts: LiqHeatOptions = {},
): LiqHeatmap | null {
  const n = times.length;
  if (n < 10) return null;
  const bins = Math.max(1, Math.floor(opts.bins ?? 280));
  let lo = Infinity;
  let hi = -Infinity;
  for (let i = 0; i < n; i++) {
    if (lows[i]! > 0 && lows[i]! < lo) lo = lows[i]!;
    if (highs[i]! > hi) hi = highs[i]!;
  }
  if (!Number.isFinite(lo) || !Number.isFinite(hi)) return null;
  const low = lo * (1 - 1 / 10);
  const high = hi * (1 + 1 / 10);
  const pad = (high - low) * 0.05;
  const pMin = low - pad;
  const pMax = high + pad;
  const binH = (pMax - pMin) / bins;
  if (!(binH > 0)) return null;
  const binOf = (p: number) => Math.min(bins - 1, Math.max(0, Math.floor((p - pMin) / binH)));

  const grid = new Float32Array(n * bins);
  const levels = new Float64Array(bins);
  const real =
    opts.liquidations && opts.liquidations.length > 0
      ? realDensity(opts.liquidations, bins, binOf)
      : null;
  const tailStart = Math.floor(n * (1 - REAL_TAIL));
  const tailCount = n - tailStart;
  const deposit = (price: number, amount: number) => {
    if (!(price >= pMin && price < pMax) || !(amount > 0)) return;
    const b = Math.floor((price - pMin) / binH);
    levels[b]! += amount * 0.5;
    if (b > 0) levels[b - 1]! += amount * 0.25;
    if (b < bins - 1) levels[b + 1]! += amount * 0.25;
  };

  let maxCell = 0;
  for (let i = 0; i < n; i++) {
    const col = i * bins;
    const ramp = real !== null && i >= tailStart ? (i - tailStart + 1) / tailCount : 0;
    for (let b = 0; b < bins; b++) {
      let v = levels[b]! * DECAY;
      if (v < ALIVE_FLOOR) v = 0;
      levels[b] = v;
      let cell = v;
      if (real !== null) {
        const d = real[b]!;
        if (d > 0) cell *= REAL_BOOST;
        cell += d * ramp;
      }
      grid[col + b] = cell;
      if (cell > maxCell) maxCell = cell;
    }
    // Price trading through a level liquidates it.
    const from = binOf(Math.min(lows[i]!, highs[i]!));
    const to = binOf(Math.max(lows[i]!, highs[i]!));
    for (let b = from; b <= to; b++) levels[b] = 0;

    const close = closes[i]!;
    const volume = volumes[i]!;
    const quote = close * volume;
    if (!(quote > 0)) continue;
    const taker = opts.takerBuy?.[i];
    const buy = taker == null ? 0.5 : Math.min(0.95, Math.max(0.05, taker / volume));
    for (const { leverage, share } of LEV_TIERS) {
      deposit(close * (1 - 1 / leverage), quote * share * buy);
      deposit(close * (1 + 1 / leverage), quote * share * (1 - buy));
    }
  }
  return { grid, cols: n, bins, pMin, pMax, binH, maxCell };
}

function median(values: number[]): number {
  if (values.length === 0) return 0;
  values.sort((a, b) => a - b);
  const mid = values.length >> 1;
  return values.length % 2 === 1 ? values[mid]! : (values[mid - 1]! + values[mid]!) / 2;
}

/** Enough price rows that a typical bar spans about three of them, within [minBins, maxBins]. */
export function autoLiqBins(
  highs: readonly number[],
  lows: readonly number[],
  minBins: number,
  maxBins = LIQ_MAX_BINS,
): number {
  const ranges: number[] = [];
  let lo = Infinity;
  let hi = -Infinity;
  for (let i = 0; i < highs.length; i++) {
    const h = highs[i]!;
    const l = lows[i]!;
    if (Number.isFinite(h) && Number.isFinite(l)) ranges.push(h - l);
    if (l < lo) lo = l;
    if (h > hi) hi = h;
  }
  const med = median(ranges);
  const span = hi * 1.1 - lo * 0.9;
  if (!(med > 0) || !(span > 0)) return minBins;
  return Math.min(maxBins, Math.max(minBins, Math.round((span * 1.1) / (med / 3))));
}

/** Cold blue to violet for the weak half, yellow through orange to red for the strong half. */
export function heatColor(fraction: number): [number, number, number] {
  const f = Math.min(1, Math.max(0, Number.isFinite(fraction) ? fraction : 0));
  let rgb: [number, number, number];
  if (f < 0.5) {
    const u = f / 0.5;
    if (u < 0.5) {
      const k = u / 0.5;
      rgb = [48 + 10 * k, 20 + 60 * k, 90 + 120 * k];
    } else {
      const k = (u - 0.5) / 0.5;
      rgb = [58 - 20 * k, 80 + 130 * k, 210 - 30 * k];
    }
  } else {
    const u = (f - 0.5) / 0.5;
    if (u < 0.5) {
      const k = u / 0.5;
      rgb = [255, 230 - 100 * k, 50 - 30 * k];
    } else {
      const k = (u - 0.5) / 0.5;
      rgb = [255 - 20 * k, 130 - 80 * k, 20 - 10 * k];
    }
  }
  return [Math.round(rgb[0]), Math.round(rgb[1]), Math.round(rgb[2])];
}

/** A gap-free run of bars: columns c0..c1 and their times. */
export interface LiqSegment {
  c0: number;
  c1: number;
  t0: number;
  t1: number;
}

export interface LiqHeatCache {
  /** RGBA, one pixel per cell, `cols` wide and `bins` high, the highest price in the top row. */
  pixels: Uint8ClampedArray<ArrayBuffer>;
  cols: number;
  bins: number;
  pMin: number;
  pMax: number;
  ts0: number;
  tsLast: number;
  halfBar: number;
  segments: LiqSegment[];
}

/** The colour of a cell by its brightness fraction, in 1024 steps: a map has up to 1.8 million
 *  lit cells, and two powers per cell would cost far more than the rest of the rebuild. */
const LUT_TOP = 1023;

function heatLut(power: number): Uint8ClampedArray {
  const t = Math.min(1, Math.max(0, power / 100));
  const exponent = 0.35 + 2.15 * t;
  const gain = 0.85 + 0.5 * t;
  const lut = new Uint8ClampedArray((LUT_TOP + 1) * 4);
  for (let i = 0; i <= LUT_TOP; i++) {
    const f = i / LUT_TOP;
    const [r, g, b] = heatColor(f ** 0.55);
    lut.set([r, g, b, Math.round(Math.min(1, f ** exponent * gain) * 255)], i * 4);
  }
  return lut;
}

/** Cells sampled for the brightness scale at most. */
const SCALE_SAMPLES = 50_000;

/** The grid as an image: brightness against the 99.9th percentile of the lit cells, so one
 *  extreme cell does not darken the rest; `power` (0–100) steepens the fade of weak cells. */
export function buildLiqHeatCache(
  map: LiqHeatmap | null,
  times: readonly number[],
  power = 0,
): LiqHeatCache | null {
  if (map === null || !(map.maxCell > 0) || times.length < 2) return null;
  const { grid, cols, bins } = map;
  const cells = cols * bins;
  const stride = Math.max(1, Math.floor(cells / SCALE_SAMPLES));
  const lit: number[] = [];
  for (let i = 0; i < cells; i += stride) if (grid[i]! >= 1) lit.push(grid[i]!);
  let scale = map.maxCell;
  if (lit.length > 0) {
    lit.sort((a, b) => a - b);
    // Nearest rank: the smallest cell at or above 99.9 % of the sample.
    scale = lit[Math.max(0, Math.ceil(0.999 * lit.length) - 1)]!;
  }

  const steps: number[] = [];
  for (let i = 1; i < times.length; i++) steps.push(times[i]! - times[i - 1]!);
  const barW = median(steps);
  const segments: LiqSegment[] = [];
  let c0 = 0;
  for (let i = 1; i <= cols; i++) {
    if (i === cols || times[i]! - times[i - 1]! > 1.5 * barW) {
      segments.push({ c0, c1: i - 1, t0: times[c0]!, t1: times[i - 1]! });
      c0 = i;
    }
  }

  const lut = heatLut(power);
  const pixels = new Uint8ClampedArray(cells * 4);
  for (let c = 0; c < cols; c++) {
    for (let b = 0; b < bins; b++) {
      const v = grid[c * bins + b]!;
      if (v < 1) continue;
      const k = Math.round(Math.min(1, v / scale) * LUT_TOP) * 4;
      const at = ((bins - 1 - b) * cols + c) * 4;
      pixels[at] = lut[k]!;
      pixels[at + 1] = lut[k + 1]!;
      pixels[at + 2] = lut[k + 2]!;
      pixels[at + 3] = lut[k + 3]!;
    }
  }
  return {
    pixels,
    cols,
    bins,
    pMin: map.pMin,
    pMax: map.pMax,
    ts0: times[0]!,
    tsLast: times[times.length - 1]!,
    halfBar: barW / 2,
    segments,
  };
}
