// Two level studies: global support and resistance (prices where several swing wicks of a higher
// timeframe landed within a small tolerance, with the nearest ones selected around price and
// decorated with round-number and role-flip hints), and the BSU/BPU model (a turn that forms a
// level, a bar touching it to the tick, and the very next bar touching it again within a luft).

import { chartAdapter, type ChartCandle } from "../adapter";

export type Tf = "W1" | "D1" | "H4" | "H1" | "M15" | "M5";

/** Strongest first. */
export const ALL_TFS: readonly Tf[] = ["W1", "D1", "H4", "H1", "M15", "M5"];

export const TF_SCAN: Readonly<
  Record<Tf, { interval: string; count: number; pivotLen: number; rank: number }>
> = {
  W1: { interval: "1w", count: 520, pivotLen: 3, rank: 6 },
  D1: { interval: "1d", count: 365, pivotLen: 3, rank: 5 },
  H4: { interval: "4h", count: 500, pivotLen: 3, rank: 4 },
  H1: { interval: "1h", count: 500, pivotLen: 4, rank: 3 },
  M15: { interval: "15m", count: 600, pivotLen: 5, rank: 2 },
  M5: { interval: "5m", count: 600, pivotLen: 5, rank: 1 },
};

/** The level timeframe of a chart interval, for hiding the junior ones; others have no rank. */
const INTERVAL_TF: Readonly<Record<string, Tf>> = {
  "1m": "M5",
  "5m": "M5",
  "15m": "M15",
  "1h": "H1",
  "4h": "H4",
  "1d": "D1",
};

export interface Level {
  /** Mean of its pivots. */
  price: number;
  touches: number;
  lastIdx: number;
  lastTime: number;
  firstTime: number;
  /** Every pivot time, ascending. */
  touchTimes: number[];
  type: "support" | "resistance";
}

export type LevelsByTf = Partial<Record<Tf, Level[]>>;

export interface SelectedLevel extends Level {
  tf: Tf;
  dir: "above" | "below";
  /** The timeframe's single strongest level. */
  key: boolean;
}

export interface GerchikLevel extends SelectedLevel {
  round: "major" | "minor" | null;
  mirror: boolean;
}

export interface GlobalLevelsDataHolder {
  current: GerchikLevel[];
}

const ATR_BARS = 20;

/** The mean range of the last bars without the paranormal ones (over 2× or under 0.3× the
 *  median), which would otherwise widen or narrow the tolerance on one freak bar. */
export function technicalAtr(highs: ArrayLike<number>, lows: ArrayLike<number>): number {
  const n = highs.length;
  if (n < 5) return 0;
  const ranges: number[] = [];
  for (let i = Math.max(0, n - ATR_BARS); i < n; i++) {
    const r = highs[i]! - lows[i]!;
    if (Number.isFinite(r) && r > 0) ranges.push(r);
  }
  const mean = (xs: readonly number[]) =>
    xs.length === 0 ? 0 : xs.reduce((a, b) => a + b, 0) / xs.length;
  if (ranges.length < 3) return mean(ranges);
  const sorted = [...ranges].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)]!;
  const normal = ranges.filter((r) => r <= 2 * median && r >= 0.3 * median);
  return normal.length >= 3 ? mean(normal) : mean(ranges);
}

interface PivotPoint {
  price: number;
  idx: number;
  time: number;
}

/** Pivots sorted by price grow a group while the next lies within `luft` of the group's running
 *  mean; a level is the mean of its group. */
export function clusterLevels(
  pivots: readonly PivotPoint[],
  luft: number,
  type: Level["type"],
): Level[] {
  const sorted = [...pivots].sort((a, b) => a.price - b.price);
  const out: Level[] = [];
  let group: PivotPoint[] = [];
  let sum = 0;
  const close = () => {
    if (group.length === 0) return;
    const times = group.map((p) => p.time).sort((a, b) => a - b);
    out.push({
      price: sum / group.length,
      touches: group.length,
      lastIdx: Math.max(...group.map((p) => p.idx)),
      lastTime: times[times.length - 1]!,
      firstTime: times[0]!,
      touchTimes: times,
      type,
    });
  };
  for (const p of sorted) {
    if (group.length > 0 && Math.abs(p.price - sum / group.length) > luft) {
      close();
      group = [];
      sum = 0;
    }
    group.push(p);
    sum += p.price;
  }
  close();
  return out;
}

/** The levels of one timeframe with at least 2 touches: resistances, then supports. */
export function computeLevelsForTF(
  times: ArrayLike<number>,
  highs: ArrayLike<number>,
  lows: ArrayLike<number>,
  pivotLen: number,
): Level[] {
  const n = Math.min(times.length, highs.length, lows.length);
  const len = Math.max(1, Math.floor(pivotLen));
  if (n < 2 * len + 5) return [];
  const atr = technicalAtr(highs, lows);
  if (!(atr > 0)) return [];
  const luft = Math.max(atr * 0.04, highs[n - 1]! * 0.0002);
  const tops: PivotPoint[] = [];
  const bottoms: PivotPoint[] = [];
  for (let i = len; i < n - len; i++) {
    let top = true;
    let bottom = true;
    for (let j = i - len; j <= i + len; j++) {
      if (highs[j]! > highs[i]!) top = false;
      if (lows[j]! < lows[i]!) bottom = false;
    }
    if (top) tops.push({ price: highs[i]!, idx: i, time: times[i]! });
    if (bottom) bottoms.push({ price: lows[i]!, idx: i, time: times[i]! });
  }
  return [
    ...clusterLevels(tops, luft, "resistance"),
    ...clusterLevels(bottoms, luft, "support"),
  ].filter((l) => l.touches >= 2);
}

const LEVEL_TTL_MS = 90_000;
const levelCache = new Map<string, { at: number; levels: LevelsByTf }>();
const inFlight = new Map<string, Promise<LevelsByTf>>();

/** The six timeframes scanned from the adapter's candles; a result younger than 90 s answers
 *  unless forced, and one scan runs per symbol at a time. */
export function fetchGlobalLevels(symbol: string, force = false): Promise<LevelsByTf> {
  const cached = levelCache.get(symbol);
  if (!force && cached !== undefined && Date.now() - cached.at < LEVEL_TTL_MS) {
    return Promise.resolve(cached.levels);
  }
  const running = inFlight.get(symbol);
  if (running !== undefined) return running;
  const scan = async (tf: Tf): Promise<[Tf, Level[]]> => {
    const s = TF_SCAN[tf];
    try {
      const bars = await chartAdapter().klines(symbol, s.interval, s.count);
      return [tf, levelsOfCandles(bars, s.pivotLen)];
    } catch {
      return [tf, []];
    }
  };
  const job = Promise.all(ALL_TFS.map(scan))
    .then((pairs) => {
      const levels = Object.fromEntries(pairs) as LevelsByTf;
      levelCache.set(symbol, { at: Date.now(), levels });
      return levels;
    })
    .finally(() => inFlight.delete(symbol));
  inFlight.set(symbol, job);
  return job;
}

export function levelsOfCandles(bars: readonly ChartCandle[], pivotLen: number): Level[] {
  return computeLevelsForTF(
    bars.map((b) => b.time),
    bars.map((b) => b.high),
    bars.map((b) => b.low),
    pivotLen,
  );
}

/** Per timeframe the nearest level above and below the price plus its strongest one (marked
 *  key), strongest timeframe first; junior timeframes under the chart's own are left out. */
export function selectNearestLevels(
  byTf: LevelsByTf,
  price: number,
  interval: string | null,
  enabled: Partial<Record<Tf, boolean>> | null,
  minTouches = 2,
): SelectedLevel[] {
  if (!(price > 0)) return [];
  const chartTf = interval === null ? undefined : INTERVAL_TF[interval];
  const chartRank = chartTf === undefined ? null : TF_SCAN[chartTf].rank;
  const out: SelectedLevel[] = [];
  for (const tf of ALL_TFS) {
    if (enabled !== null && enabled[tf] !== true) continue;
    const junior = tf === "M5" || tf === "M15" || tf === "H1";
    if (junior && chartRank !== null && TF_SCAN[tf].rank < chartRank) continue;
    let above: Level | null = null;
    let below: Level | null = null;
    let strongest: Level | null = null;
    for (const l of byTf[tf] ?? []) {
      if (l.touches < minTouches) continue;
      if (l.price > price && (above === null || l.price < above.price)) above = l;
      if (l.price < price && (below === null || l.price > below.price)) below = l;
      if (
        strongest === null ||
        l.touches > strongest.touches ||
        (l.touches === strongest.touches &&
          Math.abs(l.price - price) < Math.abs(strongest.price - price))
      ) {
        strongest = l;
      }
    }
    const picked: SelectedLevel[] = [];
    if (above !== null) picked.push({ ...above, tf, dir: "above", key: false });
    if (below !== null) picked.push({ ...below, tf, dir: "below", key: false });
    if (strongest !== null) {
      const same = picked.find((p) => p.price === strongest.price);
      if (same !== undefined) same.key = true;
      else
        picked.push({
          ...strongest,
          tf,
          dir: strongest.price >= price ? "above" : "below",
          key: true,
        });
    }
    out.push(...picked);
  }
  return out;
}

/** "major" near a multiple of a tenth of the price's power of ten, "minor" near half of that. */
export function roundLevelClass(price: number): "major" | "minor" | null {
  if (!(price > 0) || !Number.isFinite(price)) return null;
  const e = Math.floor(Math.log10(price));
  const major = 10 ** (e - 1);
  const tol = major * 0.05 * (1 + 1e-9);
  const near = (step: number) => Math.abs(price - Math.round(price / step) * step) <= tol;
  if (near(major)) return "major";
  if (near(major / 2)) return "minor";
  return null;
}

/** A resistance now below the price or a support now above it: its role has flipped. */
export function isMirrorLevel(level: SelectedLevel): boolean {
  return (
    (level.type === "resistance" && level.dir === "below") ||
    (level.type === "support" && level.dir === "above")
  );
}

export function annotateGerchikLevels(levels: readonly SelectedLevel[]): GerchikLevel[] {
  return levels.map((l) => ({ ...l, round: roundLevelClass(l.price), mirror: isMirrorLevel(l) }));
}

export interface BsuOptions {
  /** The exchange price step: "to the tick" means one tick. */
  tick: number;
  /** Bars on each side a turn must be at least as extreme as. */
  pivotLen: number;
  /** How far a BPU-1 may miss the exact price, in ticks. */
  bpu1TolTicks: number;
  /** The BPU-2 luft in price. */
  maxLuft: number;
}

export type BpuOutcome = "bpu2" | "miss" | "falseBreak" | "broken" | "pending";

export interface BpuPair {
  bpu1Idx: number;
  bpu2Idx: number | null;
  outcome: BpuOutcome;
}

export interface BsuLevel {
  kind: "resistance" | "support";
  /** The BSU bar's high (resistance) or low (support). */
  price: number;
  bsuIdx: number;
  /** First bar that closed beyond the level, where it ends. */
  brokenIdx: number | null;
  pairs: BpuPair[];
}

export interface BsuDataHolder {
  current: BsuLevel[];
}

/** Levels with at least one pair, oldest first, over closed bars only (a forming bar's high,
 *  low and close still move). */
export function detectBsuBpu(candles: readonly ChartCandle[], o: BsuOptions): BsuLevel[] {
  const n = candles.length;
  const len = Math.max(1, Math.floor(o.pivotLen));
  if (!(o.tick > 0) || n < 2 * len + 2) return [];
  const eps = o.tick * 1e-6;
  const touchTol = Math.max(0, o.bpu1TolTicks) * o.tick + eps;
  const luft = Math.max(0, o.maxLuft) + eps;
  const all: BsuLevel[] = [];
  const stands = (l: BsuLevel, i: number) =>
    l.bsuIdx < i && (l.brokenIdx === null || l.brokenIdx > i);
  for (let i = len; i < n - len; i++) {
    for (const kind of ["resistance", "support"] as const) {
      const res = kind === "resistance";
      const ext = (k: number) => (res ? candles[k]!.high : candles[k]!.low);
      const price = ext(i);
      let turn = true;
      for (let j = i - len; j <= i + len && turn; j++) {
        if (j !== i && (res ? ext(j) > price : ext(j) < price)) turn = false;
      }
      if (!turn) continue;
      const ticks = Math.round(price / o.tick);
      if (
        all.some((l) => l.kind === kind && Math.round(l.price / o.tick) === ticks && stands(l, i))
      ) {
        continue;
      }
      all.push(scanLevel(candles, kind, price, i, touchTol, luft, eps));
    }
  }
  return all.filter((l) => l.pairs.length > 0);
}

function scanLevel(
  candles: readonly ChartCandle[],
  kind: BsuLevel["kind"],
  price: number,
  bsuIdx: number,
  touchTol: number,
  luft: number,
  eps: number,
): BsuLevel {
  const res = kind === "resistance";
  const level: BsuLevel = { kind, price, bsuIdx, brokenIdx: null, pairs: [] };
  let waiting: number | null = null;
  for (let k = bsuIdx + 1; k < candles.length; k++) {
    const c = candles[k]!;
    const extreme = res ? c.high : c.low;
    const through = res ? extreme - price : price - extreme;
    const closedBeyond = res ? c.close > price + eps : c.close < price - eps;
    if (waiting !== null) {
      const outcome: BpuOutcome = closedBeyond
        ? "broken"
        : through > luft
          ? "falseBreak"
          : -through <= luft
            ? "bpu2"
            : "miss";
      level.pairs.push({ bpu1Idx: waiting, bpu2Idx: outcome === "bpu2" ? k : null, outcome });
      waiting = null;
      if (outcome === "broken") {
        level.brokenIdx = k;
        return level;
      }
      continue;
    }
    if (closedBeyond) {
      level.brokenIdx = k;
      return level;
    }
    if (Math.abs(extreme - price) <= touchTol) waiting = k;
  }
  if (waiting !== null) level.pairs.push({ bpu1Idx: waiting, bpu2Idx: null, outcome: "pending" });
  return level;
}
