// Candle fixtures for the study tests and the engine benchmark.

import type { ChartCandle } from "../adapter";
import type { Series } from "./types";

/** `n` bars of `tf` seconds from `start`, a deterministic wave with taker-buy volume. */
export function waveCandles(n: number, tf = 60, start = 1_700_000_000 - (1_700_000_000 % 86_400)) {
  const out: ChartCandle[] = [];
  let close = 100;
  for (let i = 0; i < n; i++) {
    const open = close;
    close = open + Math.sin(i / 9) * 0.8 + Math.cos(i / 23) * 0.5;
    const high = Math.max(open, close) + 0.3 + (i % 7) * 0.05;
    const low = Math.min(open, close) - 0.3 - (i % 5) * 0.05;
    const volume = 10 + (i % 13);
    out.push({
      time: start + i * tf,
      open,
      high,
      low,
      close,
      volume,
      buyVol: volume * (0.3 + (i % 5) * 0.1),
    });
  }
  return out;
}

/** Bars from explicit closes (open = previous close, high/low around them). */
export function closesCandles(closes: readonly number[], tf = 60, start = 0): ChartCandle[] {
  return closes.map((c, i) => {
    const o = i > 0 ? closes[i - 1]! : c;
    return {
      time: start + i * tf,
      open: o,
      high: Math.max(o, c),
      low: Math.min(o, c),
      close: c,
      volume: 1,
    };
  });
}

/** The bars as columns, converted afresh each time: the reference the engine's remembering
 *  conversion and its running computations are checked and timed against. */
export function plainColumns(bars: readonly ChartCandle[]): Series {
  return {
    time: bars.map((c) => c.time),
    open: bars.map((c) => c.open),
    high: bars.map((c) => c.high),
    low: bars.map((c) => c.low),
    close: bars.map((c) => c.close),
    volume: bars.map((c) => c.volume),
    buyVol: bars.map((c) => c.buyVol ?? null),
  };
}
