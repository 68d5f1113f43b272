// Pivot support and resistance zones: ATR-thick boxes around swing pivots no later bar has
// touched, shown only where two or more stack within a narrow band, since stacked untouched
// pivots are the resting liquidity a breakout runs through.

import type { ChartCandle } from "../adapter";

export interface PivotZone {
  type: "resistance" | "support";
  price: number;
  top: number;
  btm: number;
  startIdx: number;
  active: boolean;
}

export interface PivotSetup {
  side: "LONG" | "SHORT";
  nearest: PivotZone;
  cluster: PivotZone[];
  clusterCount: number;
  bandPct: number;
}

export interface PivotZoneOptions {
  pivotLen?: number;
  atrMult?: number;
  maxZones?: number;
  proximityPct?: number;
}

const ATR_PERIOD = 14;
/** Zones farther than this from the price are not worth drawing. */
const NEAR_FRACTION = 0.05;

/** Wilder's ATR: a running mean over the first 14 true ranges, then smoothed. */
export function wilderAtr(candles: readonly ChartCandle[]): number[] {
  const out = new Array<number>(candles.length).fill(0);
  let sum = 0;
  for (let i = 1; i < candles.length; i++) {
    const c = candles[i]!;
    const pc = candles[i - 1]!.close;
    const tr = Math.max(c.high - c.low, Math.abs(c.high - pc), Math.abs(c.low - pc));
    if (i <= ATR_PERIOD) {
      sum += tr;
      out[i] = sum / i;
    } else {
      sum = sum - sum / ATR_PERIOD + tr;
      out[i] = sum / ATR_PERIOD;
    }
  }
  return out;
}

export function computePivotZones(
  candles: readonly ChartCandle[],
  opts: PivotZoneOptions = {},
): PivotZone[] {
  const len = opts.pivotLen ?? 15;
  const mult = opts.atrMult ?? 0.8;
  const maxZones = opts.maxZones ?? 5;
  const n = candles.length;
  if (n < 2 * len + 5) return [];
  const price = candles[n - 1]!.close;
  if (!(price > 0)) return [];
  const atr = wilderAtr(candles);
  const res: PivotZone[] = [];
  const sup: PivotZone[] = [];
  for (let p = len; p < n - len; p++) {
    const c = candles[p]!;
    let high = true;
    let low = true;
    for (let k = p - len; k <= p + len && (high || low); k++) {
      if (k === p) continue;
      if (candles[k]!.high >= c.high) high = false;
      if (candles[k]!.low <= c.low) low = false;
    }
    const half = (atr[p]! * mult) / 2;
    const zone = (type: PivotZone["type"], at: number): PivotZone => ({
      type,
      price: at,
      top: at + half,
      btm: at - half,
      startIdx: p,
      active: true,
    });
    const near = (at: number) => Math.abs(at - price) / price <= NEAR_FRACTION;
    // A wick reaching the price after the pivot was confirmed breaks it.
    const untouched = (hit: (b: ChartCandle) => boolean) => {
      for (let k = p + len + 1; k < n; k++) if (hit(candles[k]!)) return false;
      return true;
    };
    if (high && near(c.high) && untouched((b) => b.high >= c.high)) {
      res.push(zone("resistance", c.high));
    }
    if (low && near(c.low) && untouched((b) => b.low <= c.low)) sup.push(zone("support", c.low));
  }
  res.sort((a, b) => a.price - b.price);
  sup.sort((a, b) => b.price - a.price);
  const cap = <T>(list: T[]) => (maxZones > 0 ? list.slice(0, maxZones) : list);
  return [...cap(res), ...cap(sup)];
}

/** Stacked resistances above the price (a LONG through them) and supports below (a SHORT). */
export function findPivotSetups(
  zones: readonly PivotZone[],
  price: number,
  bandPct = 1,
): PivotSetup[] {
  const setups: PivotSetup[] = [];
  const side = (type: PivotZone["type"], name: PivotSetup["side"]) => {
    const up = type === "resistance";
    const list = zones
      .filter((z) => z.type === type && (up ? z.price >= price : z.price <= price))
      .sort((a, b) => (up ? a.price - b.price : b.price - a.price));
    if (list.length < 2) return;
    const nearest = list[0]!;
    const cluster = list.filter(
      (z) => (Math.abs(z.price - nearest.price) / nearest.price) * 100 <= bandPct,
    );
    if (cluster.length >= 2) {
      setups.push({ side: name, nearest, cluster, clusterCount: cluster.length, bandPct });
    }
  };
  side("resistance", "LONG");
  side("support", "SHORT");
  return setups;
}

/** The zones of the setups only, with the setups, for the last close. */
export function pivotZonesToShow(
  candles: readonly ChartCandle[],
  opts: PivotZoneOptions = {},
): { zones: PivotZone[]; setups: PivotSetup[] } {
  const all = computePivotZones(candles, opts);
  const last = candles[candles.length - 1];
  if (last === undefined) return { zones: [], setups: [] };
  const setups = findPivotSetups(all, last.close, opts.proximityPct ?? 0.7);
  const inSetup = new Set(setups.flatMap((s) => s.cluster));
  return { zones: all.filter((z) => inSetup.has(z)), setups };
}
