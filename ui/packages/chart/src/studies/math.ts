// Indicator math over plain arrays aligned to the bars, oldest first; null marks a bar where a
// value is not defined yet (the warm-up), so painters and legends can skip it.

import type { Series, Values } from "./types";

export type Src = "open" | "high" | "low" | "close" | "hl2" | "hlc3" | "ohlc4";
export type MaKind = "sma" | "ema" | "wma" | "smma" | "hma";
export type PivotKind = "classic" | "fibonacci" | "camarilla";

const nulls = (n: number): Values => new Array<number | null>(n).fill(null);

export function source(s: Series, src: string): number[] {
  const n = s.close.length;
  switch (src) {
    case "open":
      return s.open;
    case "high":
      return s.high;
    case "low":
      return s.low;
    case "hl2":
      return Array.from({ length: n }, (_, i) => (s.high[i]! + s.low[i]!) / 2);
    case "hlc3":
      return Array.from({ length: n }, (_, i) => (s.high[i]! + s.low[i]! + s.close[i]!) / 3);
    case "ohlc4":
      return Array.from(
        { length: n },
        (_, i) => (s.open[i]! + s.high[i]! + s.low[i]! + s.close[i]!) / 4,
      );
    default:
      return s.close;
  }
}

export function sma(v: readonly number[], period: number): Values {
  const out = nulls(v.length);
  if (period < 1) return out;
  let sum = 0;
  for (let i = 0; i < v.length; i++) {
    sum += v[i]!;
    if (i >= period) sum -= v[i - period]!;
    if (i >= period - 1) out[i] = sum / period;
  }
  return out;
}

export function ema(v: readonly number[], period: number): Values {
  const out = nulls(v.length);
  if (period < 1 || v.length < period) return out;
  const k = 2 / (period + 1);
  let prev = 0;
  for (let i = 0; i < period; i++) prev += v[i]!;
  prev /= period;
  out[period - 1] = prev;
  for (let i = period; i < v.length; i++) {
    prev = v[i]! * k + prev * (1 - k);
    out[i] = prev;
  }
  return out;
}

/** Wilder's smoothing. */
export function rma(v: readonly number[], period: number): Values {
  const out = nulls(v.length);
  if (period < 1 || v.length < period) return out;
  let prev = 0;
  for (let i = 0; i < period; i++) prev += v[i]!;
  prev /= period;
  out[period - 1] = prev;
  for (let i = period; i < v.length; i++) {
    prev = prev + (v[i]! - prev) / period;
    out[i] = prev;
  }
  return out;
}

export function wma(v: readonly number[], period: number): Values {
  const out = nulls(v.length);
  if (period < 1) return out;
  const denom = (period * (period + 1)) / 2;
  // Running forms of the plain and the weighted sum keep this linear in the bar count.
  let sum = 0;
  let weighted = 0;
  for (let i = 0; i < v.length; i++) {
    const x = v[i]!;
    if (i < period) {
      sum += x;
      weighted += x * (i + 1);
    } else {
      weighted += period * x - sum;
      sum += x - v[i - period]!;
    }
    if (i >= period - 1) out[i] = weighted / denom;
  }
  return out;
}

export function hma(v: readonly number[], period: number): Values {
  const n = v.length;
  const half = wma(v, Math.max(1, Math.floor(period / 2)));
  const full = wma(v, period);
  const first = full.findIndex((f, i) => f !== null && half[i] !== null);
  if (first < 0) return nulls(n);
  const diff: number[] = [];
  for (let i = first; i < n; i++) diff.push(2 * half[i]! - full[i]!);
  const smooth = wma(diff, Math.max(1, Math.round(Math.sqrt(period))));
  return [...nulls(first), ...smooth];
}

export function ma(v: readonly number[], period: number, kind: string): Values {
  switch (kind) {
    case "ema":
      return ema(v, period);
    case "wma":
      return wma(v, period);
    case "smma":
      return rma(v, period);
    case "hma":
      return hma(v, period);
    default:
      return sma(v, period);
  }
}

/** `ma` over the part of a series from its first value on, the leading nulls kept. */
export function maNullable(v: Values, period: number, kind: string): Values {
  const first = v.findIndex((x) => x !== null);
  if (first < 0) return nulls(v.length);
  const tail = v.slice(first).map((x) => x ?? NaN);
  return [
    ...nulls(first),
    ...ma(tail, period, kind).map((x) => (x !== null && Number.isFinite(x) ? x : null)),
  ];
}

/** Population standard deviation of each window. */
export function stdev(v: readonly number[], period: number): Values {
  const out = nulls(v.length);
  if (period < 1) return out;
  let sum = 0;
  let sq = 0;
  for (let i = 0; i < v.length; i++) {
    sum += v[i]!;
    sq += v[i]! * v[i]!;
    if (i >= period) {
      sum -= v[i - period]!;
      sq -= v[i - period]! * v[i - period]!;
    }
    if (i >= period - 1) {
      const mean = sum / period;
      out[i] = Math.sqrt(Math.max(0, sq / period - mean * mean));
    }
  }
  return out;
}

export function trueRange(s: Series): number[] {
  return s.close.map((_, i) => {
    const hl = s.high[i]! - s.low[i]!;
    if (i === 0) return hl;
    const pc = s.close[i - 1]!;
    return Math.max(hl, Math.abs(s.high[i]! - pc), Math.abs(s.low[i]! - pc));
  });
}

export function atr(s: Series, period: number, kind = "smma"): Values {
  return ma(trueRange(s), period, kind);
}

/** Wilder's RSI. */
export function rsi(closes: readonly number[], period = 14): Values {
  const out = nulls(closes.length);
  if (period < 1 || closes.length <= period) return out;
  let gain = 0;
  let loss = 0;
  for (let i = 1; i <= period; i++) {
    const d = closes[i]! - closes[i - 1]!;
    if (d > 0) gain += d;
    else loss -= d;
  }
  gain /= period;
  loss /= period;
  const value = () => (loss === 0 ? 100 : 100 - 100 / (1 + gain / loss));
  out[period] = value();
  for (let i = period + 1; i < closes.length; i++) {
    const d = closes[i]! - closes[i - 1]!;
    gain = (gain * (period - 1) + Math.max(d, 0)) / period;
    loss = (loss * (period - 1) + Math.max(-d, 0)) / period;
    out[i] = value();
  }
  return out;
}

export function macd(
  v: readonly number[],
  fast: number,
  slow: number,
  signal: number,
  kind = "ema",
): { line: Values; signal: Values; hist: Values } {
  const f = ma(v, fast, kind);
  const s = ma(v, slow, kind);
  const line = f.map((x, i) => (x !== null && s[i] !== null ? x - s[i]! : null));
  const sig = maNullable(line, signal, kind);
  const hist = line.map((x, i) => (x !== null && sig[i] !== null ? x - sig[i]! : null));
  return { line, signal: sig, hist };
}

export function bollinger(
  v: readonly number[],
  period: number,
  mult: number,
  kind = "sma",
): { mid: Values; upper: Values; lower: Values } {
  const mid = ma(v, period, kind);
  const sd = stdev(v, period);
  const upper = mid.map((m, i) => (m !== null && sd[i] !== null ? m + mult * sd[i]! : null));
  const lower = mid.map((m, i) => (m !== null && sd[i] !== null ? m - mult * sd[i]! : null));
  return { mid, upper, lower };
}

export function stochastic(
  s: Series,
  kLen: number,
  kSmooth: number,
  dLen: number,
  rsiLen = 0,
): { k: Values; d: Values } {
  const n = s.close.length;
  let high: Values = s.high;
  let low: Values = s.low;
  let close: Values = s.close;
  if (rsiLen > 0) {
    const r = rsi(s.close, rsiLen);
    high = r;
    low = r;
    close = r;
  }
  const raw = nulls(n);
  for (let i = Math.max(0, kLen - 1); i < n; i++) {
    let hh = -Infinity;
    let ll = Infinity;
    let known = close[i] !== null;
    for (let j = i - kLen + 1; j <= i && known; j++) {
      const h = high[j];
      const l = low[j];
      if (h === null || h === undefined || l === null || l === undefined) known = false;
      else {
        if (h > hh) hh = h;
        if (l < ll) ll = l;
      }
    }
    if (!known) continue;
    raw[i] = hh === ll ? 50 : ((close[i]! - ll) / (hh - ll)) * 100;
  }
  const k = maNullable(raw, kSmooth, "sma");
  const d = maNullable(k, dLen, "sma");
  return { k, d };
}

export function supertrend(
  s: Series,
  period: number,
  mult: number,
): { line: Values; dir: number[] } {
  const n = s.close.length;
  const a = atr(s, period, "smma");
  const line = nulls(n);
  const dir = new Array<number>(n).fill(0);
  let lowerPrev: number | null = null;
  let upperPrev: number | null = null;
  let d = 1;
  for (let i = 0; i < n; i++) {
    const at = a[i];
    if (at === null || at === undefined) {
      lowerPrev = upperPrev = null;
      continue;
    }
    const hl2 = (s.high[i]! + s.low[i]!) / 2;
    const basicLower = hl2 - mult * at;
    const basicUpper = hl2 + mult * at;
    const prevClose = i > 0 ? s.close[i - 1]! : s.close[i]!;
    const lower: number =
      lowerPrev === null
        ? basicLower
        : prevClose > lowerPrev
          ? Math.max(basicLower, lowerPrev)
          : basicLower;
    const upper: number =
      upperPrev === null
        ? basicUpper
        : prevClose < upperPrev
          ? Math.min(basicUpper, upperPrev)
          : basicUpper;
    const close = s.close[i]!;
    if (d === 1 && close < lower) d = -1;
    else if (d === -1 && close > upper) d = 1;
    dir[i] = d;
    line[i] = d === 1 ? lower : upper;
    lowerPrev = lower;
    upperPrev = upper;
  }
  return { line, dir };
}

export const PIVOT_IDS = ["P", "R1", "R2", "R3", "R4", "S1", "S2", "S3", "S4"] as const;

export function pivotLevels(h: number, l: number, c: number, kind: string): Record<string, number> {
  const p = (h + l + c) / 3;
  const r = h - l;
  if (kind === "fibonacci") {
    return {
      P: p,
      R1: p + 0.382 * r,
      R2: p + 0.618 * r,
      R3: p + r,
      S1: p - 0.382 * r,
      S2: p - 0.618 * r,
      S3: p - r,
    };
  }
  if (kind === "camarilla") {
    const m = r * 1.1;
    return {
      P: p,
      R1: c + m / 12,
      R2: c + m / 6,
      R3: c + m / 4,
      R4: c + m / 2,
      S1: c - m / 12,
      S2: c - m / 6,
      S3: c - m / 4,
      S4: c - m / 2,
    };
  }
  return {
    P: p,
    R1: 2 * p - l,
    R2: p + r,
    R3: h + 2 * (p - l),
    S1: 2 * p - h,
    S2: p - r,
    S3: l - 2 * (h - p),
  };
}

export interface Cross {
  i: number;
  dir: "up" | "down";
  id: string;
}

export function crosses(a: Values, b: Values | number, id: string): Cross[] {
  const at = (i: number) => (typeof b === "number" ? b : (b[i] ?? null));
  const out: Cross[] = [];
  for (let i = 1; i < a.length; i++) {
    const a0 = a[i - 1];
    const a1 = a[i];
    const b0 = at(i - 1);
    const b1 = at(i);
    if (a0 == null || a1 == null || b0 === null || b1 === null) continue;
    if (a0 <= b0 && a1 > b1) out.push({ i, dir: "up", id });
    else if (a0 >= b0 && a1 < b1) out.push({ i, dir: "down", id });
  }
  return out;
}

export function shift(v: Values, n: number): Values {
  if (n === 0) return v.slice();
  const len = v.length;
  const k = Math.min(Math.abs(n), len);
  if (n > 0) return [...nulls(k), ...v.slice(0, len - k)];
  return [...v.slice(k), ...nulls(k)];
}
