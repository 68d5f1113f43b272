// The running forms of the averages and oscillators. Each scan is fed bar after bar (i = 0, 1,
// 2, …) and keeps only the sums it carries from one bar to the next; values further back (the bar
// leaving a window) are read from the input array, which never changes for closed bars. A live
// chart copies a scan after its last closed bar and feeds the copy only the forming bar, so the
// forming bar's value comes from exactly the sums a whole pass has at that point: the full
// computation in ./math runs through these same scans, which keeps both bit for bit equal.

import type { Series, Values } from "./types";

export interface Scan {
  /** The value at bar `i` of `v`, given that bars 0 … i − 1 were fed before. */
  step(v: readonly number[], i: number): number | null;
  /** An independent copy of the carried state; the input arrays are not copied. */
  copy(): Scan;
}

export class SmaScan implements Scan {
  sum = 0;
  constructor(readonly period: number) {}
  step(v: readonly number[], i: number): number | null {
    const p = this.period;
    if (p < 1) return null;
    this.sum += v[i]!;
    if (i >= p) this.sum -= v[i - p]!;
    return i >= p - 1 ? this.sum / p : null;
  }
  copy(): SmaScan {
    return Object.assign(new SmaScan(this.period), this);
  }
}

/** The exponential average and Wilder's smoothing: both start from the plain mean of the first
 *  `period` values and differ only in how a new value is blended in. */
export class EmaScan implements Scan {
  prev = 0;
  constructor(
    readonly period: number,
    readonly wilder = false,
  ) {}
  step(v: readonly number[], i: number): number | null {
    const p = this.period;
    if (p < 1) return null;
    if (i < p) {
      this.prev += v[i]!;
      if (i < p - 1) return null;
      this.prev /= p;
      return this.prev;
    }
    const x = v[i]!;
    if (this.wilder) this.prev = this.prev + (x - this.prev) / p;
    else {
      const k = 2 / (p + 1);
      this.prev = x * k + this.prev * (1 - k);
    }
    return this.prev;
  }
  copy(): EmaScan {
    return Object.assign(new EmaScan(this.period, this.wilder), this);
  }
}

/** Running forms of the plain and the weighted window sum keep this linear in the bar count. */
export class WmaScan implements Scan {
  sum = 0;
  weighted = 0;
  constructor(readonly period: number) {}
  step(v: readonly number[], i: number): number | null {
    const p = this.period;
    if (p < 1) return null;
    const x = v[i]!;
    if (i < p) {
      this.sum += x;
      this.weighted += x * (i + 1);
    } else {
      this.weighted += p * x - this.sum;
      this.sum += x - v[i - p]!;
    }
    return i >= p - 1 ? this.weighted / ((p * (p + 1)) / 2) : null;
  }
  copy(): WmaScan {
    return Object.assign(new WmaScan(this.period), this);
  }
}

/** Hull: a weighted average of 2 × WMA(period / 2) − WMA(period) from the first bar both exist. */
export class HmaScan implements Scan {
  half: WmaScan;
  full: WmaScan;
  smooth: WmaScan;
  first = -1;
  /** The difference series from `first` on; shared by copies, since a copy only ever rewrites
   *  the entries of bars it is fed and closed bars' entries never change. */
  diff: number[] = [];
  constructor(readonly period: number) {
    this.half = new WmaScan(Math.max(1, Math.floor(period / 2)));
    this.full = new WmaScan(period);
    this.smooth = new WmaScan(Math.max(1, Math.round(Math.sqrt(period))));
  }
  step(v: readonly number[], i: number): number | null {
    const h = this.half.step(v, i);
    const f = this.full.step(v, i);
    if (h === null || f === null) return null;
    if (this.first < 0) this.first = i;
    const j = i - this.first;
    this.diff[j] = 2 * h - f;
    return this.smooth.step(this.diff, j);
  }
  copy(): HmaScan {
    return Object.assign(new HmaScan(this.period), {
      half: this.half.copy(),
      full: this.full.copy(),
      smooth: this.smooth.copy(),
      first: this.first,
      diff: this.diff,
    });
  }
}

export function maScan(period: number, kind: string): Scan {
  switch (kind) {
    case "ema":
      return new EmaScan(period);
    case "wma":
      return new WmaScan(period);
    case "smma":
      return new EmaScan(period, true);
    case "hma":
      return new HmaScan(period);
    default:
      return new SmaScan(period);
  }
}

/** An average over a series with a warm-up of nulls: it starts at the first value, a later null
 *  counts as NaN (and so poisons the sums from there, as a gap in the source should), and a
 *  non-finite result is null. */
export class NullableScan {
  first = -1;
  /** The input from `first` on; shared by copies like `HmaScan.diff`. */
  tail: number[] = [];
  constructor(public inner: Scan) {}
  step(v: readonly (number | null)[], i: number): number | null {
    const x = v[i];
    if (this.first < 0) {
      if (x === null || x === undefined) return null;
      this.first = i;
    }
    const j = i - this.first;
    this.tail[j] = x ?? NaN;
    const r = this.inner.step(this.tail, j);
    return r !== null && Number.isFinite(r) ? r : null;
  }
  copy(): NullableScan {
    return Object.assign(new NullableScan(this.inner.copy()), {
      first: this.first,
      tail: this.tail,
    });
  }
}

/** Population standard deviation of each window. */
export class StdevScan implements Scan {
  sum = 0;
  sq = 0;
  constructor(readonly period: number) {}
  step(v: readonly number[], i: number): number | null {
    const p = this.period;
    if (p < 1) return null;
    const x = v[i]!;
    this.sum += x;
    this.sq += x * x;
    if (i >= p) {
      const y = v[i - p]!;
      this.sum -= y;
      this.sq -= y * y;
    }
    if (i < p - 1) return null;
    const mean = this.sum / p;
    return Math.sqrt(Math.max(0, this.sq / p - mean * mean));
  }
  copy(): StdevScan {
    return Object.assign(new StdevScan(this.period), this);
  }
}

/** Wilder's RSI: the first value at bar `period`, from the plain means of the first moves. */
export class RsiScan implements Scan {
  gain = 0;
  loss = 0;
  constructor(readonly period: number) {}
  step(closes: readonly number[], i: number): number | null {
    const p = this.period;
    if (p < 1 || i === 0) return null;
    const d = closes[i]! - closes[i - 1]!;
    if (i <= p) {
      if (d > 0) this.gain += d;
      else this.loss -= d;
      if (i < p) return null;
      this.gain /= p;
      this.loss /= p;
    } else {
      this.gain = (this.gain * (p - 1) + Math.max(d, 0)) / p;
      this.loss = (this.loss * (p - 1) + Math.max(-d, 0)) / p;
    }
    return this.loss === 0 ? 100 : 100 - 100 / (1 + this.gain / this.loss);
  }
  copy(): RsiScan {
    return Object.assign(new RsiScan(this.period), this);
  }
}

/** Feeds a whole array through a scan. */
export function runScan(scan: Scan, v: readonly number[]): (number | null)[] {
  const out = new Array<number | null>(v.length);
  for (let i = 0; i < v.length; i++) out[i] = scan.step(v, i);
  return out;
}

// Scans of several lines at once. Their arrays hold every bar's values so far and are shared by
// copies, for the same reason as `HmaScan.diff`: a copy rewrites only the bars it is fed.

/** A scan over whole bars that writes its lines at each bar. */
export interface BarScan {
  step(s: Series, i: number): void;
  copy(): BarScan;
}

/** The price a study reads: a column of the bars, or one derived per bar. */
export class SourceScan {
  col: number[] = [];
  constructor(readonly src: string) {}
  step(s: Series, i: number): readonly number[] {
    switch (this.src) {
      case "open":
        return s.open;
      case "high":
        return s.high;
      case "low":
        return s.low;
      case "hl2":
        this.col[i] = (s.high[i]! + s.low[i]!) / 2;
        return this.col;
      case "hlc3":
        this.col[i] = (s.high[i]! + s.low[i]! + s.close[i]!) / 3;
        return this.col;
      case "ohlc4":
        this.col[i] = (s.open[i]! + s.high[i]! + s.low[i]! + s.close[i]!) / 4;
        return this.col;
      default:
        return s.close;
    }
  }
}

export class MacdScan {
  line: Values = [];
  signal: Values = [];
  hist: Values = [];
  constructor(
    public fast: Scan,
    public slow: Scan,
    public smooth: NullableScan,
  ) {}
  static of(fast: number, slow: number, signal: number, kind: string): MacdScan {
    return new MacdScan(
      maScan(fast, kind),
      maScan(slow, kind),
      new NullableScan(maScan(signal, kind)),
    );
  }
  step(v: readonly number[], i: number): void {
    const f = this.fast.step(v, i);
    const s = this.slow.step(v, i);
    const x = f !== null && s !== null ? f - s : null;
    this.line[i] = x;
    const sig = this.smooth.step(this.line, i);
    this.signal[i] = sig;
    this.hist[i] = x !== null && sig !== null ? x - sig : null;
  }
  copy(): MacdScan {
    return Object.assign(new MacdScan(this.fast.copy(), this.slow.copy(), this.smooth.copy()), {
      line: this.line,
      signal: this.signal,
      hist: this.hist,
    });
  }
}

export class BollingerScan {
  mid: Values = [];
  upper: Values = [];
  lower: Values = [];
  constructor(
    public avg: Scan,
    public dev: StdevScan,
    readonly mult: number,
  ) {}
  static of(period: number, mult: number, kind: string): BollingerScan {
    return new BollingerScan(maScan(period, kind), new StdevScan(period), mult);
  }
  step(v: readonly number[], i: number): void {
    const m = this.avg.step(v, i);
    const sd = this.dev.step(v, i);
    this.mid[i] = m;
    this.upper[i] = m !== null && sd !== null ? m + this.mult * sd : null;
    this.lower[i] = m !== null && sd !== null ? m - this.mult * sd : null;
  }
  copy(): BollingerScan {
    return Object.assign(new BollingerScan(this.avg.copy(), this.dev.copy(), this.mult), {
      mid: this.mid,
      upper: this.upper,
      lower: this.lower,
    });
  }
}

/** The true range of each bar, averaged. */
export class AtrScan implements BarScan {
  tr: number[] = [];
  atr: Values = [];
  constructor(public avg: Scan) {}
  /** The average at bar `i` (also kept in `atr`). */
  step(s: Series, i: number): number | null {
    const hl = s.high[i]! - s.low[i]!;
    if (i === 0) this.tr[i] = hl;
    else {
      const pc = s.close[i - 1]!;
      this.tr[i] = Math.max(hl, Math.abs(s.high[i]! - pc), Math.abs(s.low[i]! - pc));
    }
    const a = this.avg.step(this.tr, i);
    this.atr[i] = a;
    return a;
  }
  copy(): AtrScan {
    return Object.assign(new AtrScan(this.avg.copy()), { tr: this.tr, atr: this.atr });
  }
}

/** %K is where the close sits in the window's range (the RSI's own range for Stoch RSI), then
 *  smoothed; %D is %K smoothed again. */
export class StochScan implements BarScan {
  rsi: Values = [];
  raw: Values = [];
  k: Values = [];
  d: Values = [];
  constructor(
    readonly kLen: number,
    public rsiScan: RsiScan | null,
    public kAvg: NullableScan,
    public dAvg: NullableScan,
  ) {}
  static of(kLen: number, kSmooth: number, dLen: number, rsiLen: number): StochScan {
    return new StochScan(
      kLen,
      rsiLen > 0 ? new RsiScan(rsiLen) : null,
      new NullableScan(new SmaScan(kSmooth)),
      new NullableScan(new SmaScan(dLen)),
    );
  }
  step(s: Series, i: number): void {
    let high: Values = s.high;
    let low: Values = s.low;
    let close: Values = s.close;
    if (this.rsiScan !== null) {
      this.rsi[i] = this.rsiScan.step(s.close, i);
      high = low = close = this.rsi;
    }
    this.raw[i] = i < Math.max(0, this.kLen - 1) ? null : this.rawAt(high, low, close, i);
    this.k[i] = this.kAvg.step(this.raw, i);
    this.d[i] = this.dAvg.step(this.k, i);
  }
  private rawAt(high: Values, low: Values, close: Values, i: number): number | null {
    let hh = -Infinity;
    let ll = Infinity;
    const c = close[i];
    if (c === null || c === undefined) return null;
    for (let j = i - this.kLen + 1; j <= i; j++) {
      const h = high[j];
      const l = low[j];
      if (h === null || h === undefined || l === null || l === undefined) return null;
      if (h > hh) hh = h;
      if (l < ll) ll = l;
    }
    return hh === ll ? 50 : ((c - ll) / (hh - ll)) * 100;
  }
  copy(): StochScan {
    const c = new StochScan(
      this.kLen,
      this.rsiScan?.copy() ?? null,
      this.kAvg.copy(),
      this.dAvg.copy(),
    );
    return Object.assign(c, { rsi: this.rsi, raw: this.raw, k: this.k, d: this.d });
  }
}

/** Bands at `mult` × Wilder's ATR around the bar's middle that only tighten while the trend
 *  holds; the line follows the lower band in an up trend and the upper one in a down trend. */
export class SupertrendScan implements BarScan {
  line: Values = [];
  dir: number[] = [];
  lowerPrev: number | null = null;
  upperPrev: number | null = null;
  d = 1;
  constructor(
    public atr: AtrScan,
    readonly mult: number,
  ) {}
  static of(period: number, mult: number): SupertrendScan {
    return new SupertrendScan(new AtrScan(new EmaScan(period, true)), mult);
  }
  step(s: Series, i: number): void {
    const at = this.atr.step(s, i);
    if (at === null) {
      this.lowerPrev = this.upperPrev = null;
      this.line[i] = null;
      this.dir[i] = 0;
      return;
    }
    const hl2 = (s.high[i]! + s.low[i]!) / 2;
    const basicLower = hl2 - this.mult * at;
    const basicUpper = hl2 + this.mult * at;
    const prevClose = i > 0 ? s.close[i - 1]! : s.close[i]!;
    const lp = this.lowerPrev;
    const up = this.upperPrev;
    const lower = lp === null ? basicLower : prevClose > lp ? Math.max(basicLower, lp) : basicLower;
    const upper = up === null ? basicUpper : prevClose < up ? Math.min(basicUpper, up) : basicUpper;
    const close = s.close[i]!;
    if (this.d === 1 && close < lower) this.d = -1;
    else if (this.d === -1 && close > upper) this.d = 1;
    this.dir[i] = this.d;
    this.line[i] = this.d === 1 ? lower : upper;
    this.lowerPrev = lower;
    this.upperPrev = upper;
  }
  copy(): SupertrendScan {
    const { line, dir, lowerPrev, upperPrev, d } = this;
    return Object.assign(new SupertrendScan(this.atr.copy(), this.mult), {
      line,
      dir,
      lowerPrev,
      upperPrev,
      d,
    });
  }
}
