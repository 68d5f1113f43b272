// Order blocks: the last candle of the opposite colour before a displacement (a bar several times
// the usual body that closes beyond the recent structure), where the move's orders were filled;
// a block is mitigated once price trades back into it.

import type { ChartCandle } from "../adapter";

export interface OrderBlock {
  idx: number;
  displacementIdx: number;
  kind: "bullish" | "bearish";
  high: number;
  low: number;
  mitigatedIdx: number | null;
}

export function detectOrderBlocks(
  candles: readonly ChartCandle[],
  structureLen = 10,
  impulseMult = 2,
): OrderBlock[] {
  if (structureLen < 1) return [];
  const out: OrderBlock[] = [];
  const seen = new Set<string>();
  for (let i = structureLen; i < candles.length; i++) {
    const c = candles[i]!;
    const body = Math.abs(c.close - c.open);
    if (body === 0) continue;
    let sum = 0;
    let hi = -Infinity;
    let lo = Infinity;
    for (let k = i - structureLen; k < i; k++) {
      const b = candles[k]!;
      sum += Math.abs(b.close - b.open);
      hi = Math.max(hi, b.high);
      lo = Math.min(lo, b.low);
    }
    const mean = sum / structureLen;
    if (!(mean > 0) || body < impulseMult * mean) continue;
    const kind =
      c.close > c.open && c.close > hi
        ? "bullish"
        : c.close < c.open && c.close < lo
          ? "bearish"
          : null;
    if (kind === null) continue;
    let idx = -1;
    for (let k = i - 1; k >= 0; k--) {
      const b = candles[k]!;
      if (kind === "bullish" ? b.close < b.open : b.close > b.open) {
        idx = k;
        break;
      }
    }
    // Two displacement bars in a row reach back to the same candle: one block.
    const key = `${idx}|${kind}`;
    if (idx < 0 || seen.has(key)) continue;
    seen.add(key);
    const block = candles[idx]!;
    let mitigatedIdx: number | null = null;
    for (let k = i + 1; k < candles.length; k++) {
      if (candles[k]!.low <= block.high && candles[k]!.high >= block.low) {
        mitigatedIdx = k;
        break;
      }
    }
    out.push({ idx, displacementIdx: i, kind, high: block.high, low: block.low, mitigatedIdx });
  }
  return out;
}
