// Indicator math over plain arrays aligned to the bars, oldest first; null marks a bar where a
// value is not defined yet (the warm-up), so painters and legends can skip it.

import {
  AtrScan,
  BollingerScan,
  EmaScan,
  MacdScan,
  StochScan,
  SupertrendScan,
  HmaScan,
  NullableScan,
  RsiScan,
  SmaScan,
  StdevScan,
  WmaScan,
  maScan,
  runScan,
} from "./scans";
import type { Series, Values } from "./types";

export type Src = "open" | "high" | "low" | "close" | "hl2" | "hlc3" | "ohlc4";
export type MaKind = "sma" | "ema" | "wma" | "smma" | "hma";
export type PivotKind = "classic" | "fibonacci" | "camarilla";

const nulls = (n: number): Values => new Array<number | null>(n).fill(null);

export function sma(v: readonly number[], period: number): Values {
  return runScan(new SmaScan(period), v);
}

export function ema(v: readonly number[], period: number): Values {
  return runScan(new EmaScan(period), v);
}

/** Wilder's smoothing. */
export function rma(v: readonly number[], period: number): Values {
  return runScan(new EmaScan(period, true), v);
}

export function wma(v: readonly number[], period: number): Values {
  return runScan(new WmaScan(period), v);
}

export function hma(v: readonly number[], period: number): Values {
  return runScan(new HmaScan(period), v);
}

export function ma(v: readonly number[], period: number, kind: string): Values {
  return runScan(maScan(period, kind), v);
}

/** `ma` over the part of a series from its first value on, the leading nulls kept. */
export function maNullable(v: Values, period: number, kind: string): Values {
  const scan = new NullableScan(maScan(period, kind));
  return v.map((_, i) => scan.step(v, i));
}

/** Population standard deviation of each window. */
export function stdev(v: readonly number[], period: number): Values {
  return runScan(new StdevScan(period), v);
}

export function trueRange(s: Series): number[] {
  const scan = new AtrScan(new SmaScan(1));
  for (let i = 0; i < s.close.length; i++) scan.step(s, i);
  return scan.tr;
}

export function atr(s: Series, period: number, kind = "smma"): Values {
  const scan = new AtrScan(maScan(period, kind));
  for (let i = 0; i < s.close.length; i++) scan.step(s, i);
  return scan.atr;
}

/** Wilder's RSI. */
export function rsi(closes: readonly number[], period = 14): Values {
  return runScan(new RsiScan(period), closes);
}

export function macd(
  v: readonly number[],
  fast: number,
  slow: number,
  signal: number,
  kind = "ema",
): { line: Values; signal: Values; hist: Values } {
  const scan = MacdScan.of(fast, slow, signal, kind);
  for (let i = 0; i < v.length; i++) scan.step(v, i);
  return { line: scan.line, signal: scan.signal, hist: scan.hist };
}

export function bollinger(
  v: readonly number[],
  period: number,
  mult: number,
  kind = "sma",
): { mid: Values; upper: Values; lower: Values } {
  const scan = BollingerScan.of(period, mult, kind);
  for (let i = 0; i < v.length; i++) scan.step(v, i);
  return { mid: scan.mid, upper: scan.upper, lower: scan.lower };
}

export function stochastic(
  s: Series,
  kLen: number,
  kSmooth: number,
  dLen: number,
  rsiLen = 0,
): { k: Values; d: Values } {
  const scan = StochScan.of(kLen, kSmooth, dLen, rsiLen);
  for (let i = 0; i < s.close.length; i++) scan.step(s, i);
  return { k: scan.k, d: scan.d };
}

export function supertrend(
  s: Series,
  period: number,
  mult: number,
): { line: Values; dir: number[] } {
  const scan = SupertrendScan.of(period, mult);
  for (let i = 0; i < s.close.length; i++) scan.step(s, i);
  return { line: scan.line, dir: scan.dir };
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

/** Where `a` crosses `b`, at bars from `from` on. */
export function crosses(a: Values, b: Values | number, id: string, from = 1): Cross[] {
  const out: Cross[] = [];
  for (let i = Math.max(1, from); i < a.length; i++) {
    const a0 = a[i - 1];
    const a1 = a[i];
    const b0 = typeof b === "number" ? b : (b[i - 1] ?? null);
    const b1 = typeof b === "number" ? b : (b[i] ?? null);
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
