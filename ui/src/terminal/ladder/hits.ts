// Aggressive flow: the raw prints of one aggressor are merged into hits, each hit is classed
// against the instrument's own recent hits, and a run of prints that repeat one size on a steady
// cadence is taken for a trading bot. Sizes are notional dollars, times ms on the caller's clock.

import { mad, median } from "./density";

export interface HitConfig {
  mergeMs: number;
  windowMs: number;
  minHits: number;
  maxHits: number;
  workingK: number;
  whaleK: number;
  madFloorUsd: number;
  statThrottleMs: number;
  botWindowMs: number;
  botMinRun: number;
  botSizeCv: number;
  botGapCv: number;
  botMinGapMs: number;
  botMaxGapMs: number;
}

export const DEFAULT_HIT_CONFIG: Readonly<HitConfig> = Object.freeze({
  mergeMs: 120,
  windowMs: 300_000,
  minHits: 200,
  maxHits: 5000,
  workingK: 1.5,
  whaleK: 5,
  madFloorUsd: 25,
  statThrottleMs: 250,
  botWindowMs: 45_000,
  botMinRun: 5,
  botSizeCv: 0.06,
  botGapCv: 0.4,
  botMinGapMs: 250,
  botMaxGapMs: 9000,
});

export type HitClass = "retail" | "working" | "whale";
export type AggressorSide = "buy" | "sell";

export interface Hit {
  /** Time of its last print. */
  ts: number;
  /** Price of its last print. */
  price: number;
  usd: number;
  side: AggressorSide;
  market: boolean;
  robot: boolean;
  klass: HitClass;
}

export interface BotPrint {
  ts: number;
  price: number;
  usd: number;
  side: AggressorSide;
}

export interface PrintInput {
  ts: number;
  price: number;
  qty: number;
  side: AggressorSide;
  market?: boolean;
}

export interface HitStats {
  med: number;
  mad: number;
  n: number;
}

export interface BotSummary {
  count: number;
  usd: number;
  gapMs: number;
  side: AggressorSide;
}

/** A raw print with its size band, worked out once when it arrives. */
interface RawPrint extends BotPrint {
  band: number;
}

interface Aggregate {
  ts: number;
  firstTs: number;
  side: AggressorSide;
  usd: number;
  price: number;
  /** Furthest price in the aggressor's direction. */
  extremePrice: number;
  market: boolean;
}

const MAX_RAW_PRINTS = 400;
const BOT_DETECT_EVERY_MS = 150;
const BOT_BAND_TAIL = 40;
const LN_BAND = Math.log(1.08);

/** Coefficient of variation; infinite where it means nothing (under two values, zero mean). */
function cv(values: readonly number[]): number {
  const n = values.length;
  if (n < 2) return Infinity;
  const mean = values.reduce((s, v) => s + v, 0) / n;
  if (mean === 0) return Infinity;
  const variance = values.reduce((s, v) => s + (v - mean) ** 2, 0) / n;
  return Math.sqrt(variance) / Math.abs(mean);
}

function gapsOf(prints: readonly BotPrint[]): number[] {
  const gaps: number[] = [];
  for (let i = 1; i < prints.length; i++) {
    gaps.push((prints[i] as BotPrint).ts - (prints[i - 1] as BotPrint).ts);
  }
  return gaps;
}

export class HitModel {
  readonly cfg: Readonly<HitConfig>;
  private hits: Hit[] = [];
  private agg: Aggregate | null = null;
  private med = 0;
  private spread = 0;
  private statAt: number | null = null;
  private raw: RawPrint[] = [];
  private run: BotPrint[] = [];
  private lastDetect: number | null = null;

  constructor(cfg: Partial<HitConfig> = {}) {
    this.cfg = { ...DEFAULT_HIT_CONFIG, ...cfg };
  }

  addPrint(print: PrintInput): void {
    const { ts, price, qty, side } = print;
    const market = print.market === true;
    const usd = price * qty;
    if (!(usd > 0) || !Number.isFinite(usd)) return;

    // One band spans about 8 % of size.
    this.raw.push({ ts, price, usd, side, band: Math.floor(Math.log(usd) / LN_BAND + 0.5) });
    const from = ts - this.cfg.botWindowMs;
    let drop = 0;
    while (drop < this.raw.length && (this.raw[drop] as RawPrint).ts < from) drop++;
    if (drop > 0) this.raw.splice(0, drop);
    if (this.raw.length > MAX_RAW_PRINTS) this.raw.shift();
    if (this.lastDetect === null || ts - this.lastDetect >= BOT_DETECT_EVERY_MS) {
      this.detectBot();
      this.lastDetect = ts;
    }

    const a = this.agg;
    const buy = side === "buy";
    if (
      a !== null &&
      a.side === side &&
      ts - a.ts <= this.cfg.mergeMs &&
      (buy ? price >= a.extremePrice - 1e-12 : price <= a.extremePrice + 1e-12)
    ) {
      a.usd += usd;
      a.ts = ts;
      a.price = price;
      a.extremePrice = buy ? Math.max(a.extremePrice, price) : Math.min(a.extremePrice, price);
      a.market = a.market || market;
      return;
    }
    if (a !== null) this.close(a);
    this.agg = { ts, firstTs: ts, side, usd, price, extremePrice: price, market };
  }

  private close(a: Aggregate): void {
    const klass = this.classifyUsd(a.usd, 1);
    const robot = this.botActive && (this.run[0] as BotPrint).side === a.side;
    this.hits.push({
      ts: a.ts,
      price: a.price,
      usd: a.usd,
      side: a.side,
      market: a.market,
      robot,
      klass,
    });
    if (this.hits.length > this.cfg.maxHits) this.hits.shift();
  }

  tick(now: number): void {
    const { mergeMs, botMinGapMs, botWindowMs, minHits, windowMs, maxHits } = this.cfg;
    if (this.agg !== null && now - this.agg.ts > mergeMs) {
      this.close(this.agg);
      this.agg = null;
    }
    const last = this.run[this.run.length - 1];
    if (last !== undefined && now - last.ts > 4 * botMinGapMs) this.run = [];
    const from = now - botWindowMs;
    let drop = 0;
    while (drop < this.raw.length && (this.raw[drop] as RawPrint).ts < from) drop++;
    if (drop > 0) this.raw.splice(0, drop);

    const oldest = now - windowMs;
    let old = 0;
    while (this.hits.length - old - 1 > minHits && (this.hits[old] as Hit).ts < oldest) old++;
    if (old > 0) this.hits.splice(0, old);
    if (this.hits.length > maxHits) this.hits.splice(0, this.hits.length - maxHits);
  }

  private detectBot(): void {
    const { botMinRun, botSizeCv, botGapCv, botMinGapMs, botMaxGapMs } = this.cfg;
    let best: RawPrint[] = [];
    for (const side of ["buy", "sell"] as const) {
      const prints = this.raw.filter((p) => p.side === side);
      if (prints.length < botMinRun) continue;
      // A Map keeps the bands in order of first sight.
      const bands = new Map<number, RawPrint[]>();
      for (const p of prints) {
        let list = bands.get(p.band);
        if (list === undefined) {
          list = [];
          bands.set(p.band, list);
        }
        list.push(p);
      }
      for (const list of bands.values()) {
        if (list.length < botMinRun) continue;
        const tail = list.slice(-BOT_BAND_TAIL);
        const gaps = gapsOf(tail);
        const g = median(gaps);
        if (
          cv(tail.map((p) => p.usd)) <= botSizeCv &&
          cv(gaps) <= botGapCv &&
          g >= botMinGapMs &&
          g <= botMaxGapMs &&
          tail.length > best.length
        ) {
          best = tail;
        }
      }
    }
    this.run = best.map(({ ts, price, usd, side }) => ({ ts, price, usd, side }));
  }

  private recompute(clock: number): void {
    // A clock that went back (a replay of older data after live use) also recomputes; otherwise
    // the statistics would stay frozen until the clock caught up again.
    if (
      this.statAt !== null &&
      clock >= this.statAt &&
      clock - this.statAt < this.cfg.statThrottleMs
    ) {
      return;
    }
    const sizes = this.hits.map((h) => h.usd);
    this.med = median(sizes);
    this.spread = Math.max(mad(sizes, this.med), this.cfg.madFloorUsd);
    this.statAt = clock;
  }

  private newestTs(): number | null {
    const last = this.hits[this.hits.length - 1];
    return last === undefined ? null : last.ts;
  }

  classifyUsd(usd: number, vCoeff = 1): HitClass {
    this.recompute(this.newestTs() ?? 0);
    const scale = this.spread * (vCoeff > 0 ? vCoeff : 1);
    if (usd >= this.med + this.cfg.whaleK * scale) return "whale";
    if (usd >= this.med + this.cfg.workingK * scale) return "working";
    return "retail";
  }

  snapshotStats(): HitStats {
    this.recompute(this.newestTs() ?? Date.now());
    return { med: this.med, mad: this.spread, n: this.hits.length };
  }

  get warm(): boolean {
    return this.hits.length >= Math.min(30, this.cfg.minHits);
  }

  recentHits(): readonly Hit[] {
    return this.hits;
  }

  botRun(): readonly BotPrint[] {
    return this.run;
  }

  get botActive(): boolean {
    return this.run.length >= this.cfg.botMinRun;
  }

  botSummary(): BotSummary | null {
    if (!this.botActive) return null;
    const gaps = gapsOf(this.run);
    return {
      count: this.run.length,
      usd: median(this.run.map((p) => p.usd)),
      gapMs: gaps.length > 0 ? median(gaps) : 0,
      side: (this.run[0] as BotPrint).side,
    };
  }

  isBotPrint(ts: number, price: number): boolean {
    return this.run.some((p) => p.ts === ts && Math.abs(p.price - price) <= 1e-9);
  }

  reset(): void {
    this.hits = [];
    this.agg = null;
    this.raw = [];
    this.run = [];
    this.statAt = null;
    this.lastDetect = null;
    this.med = 0;
    this.spread = 0;
  }
}
