// The gravity map: where liquidity is likely to pull price, from the chart's own bars and the last
// closed daily bars. Magnets are the previous day's and week's extremes (stops rest beyond them)
// and glow as price nears them; fair value gaps are three-bar imbalances price tends to return
// to, and where a bullish and a bearish one overlap the range is balanced on both sides (a BPR);
// auras mark climax bars whose big effort moved price little; baits are the swings price must
// take out on its way to a glowing magnet.

export type GapDir = "bull" | "bear";

export interface Magnet {
  price: number;
  label: "PDH" | "PDL" | "PWH" | "PWL";
  kind: "day" | "week";
  glow: number;
}

export interface Fvg {
  dir: GapDir;
  top: number;
  bot: number;
  /** The third bar of the pattern. */
  bornIdx: number;
  fillFrac: number;
  dead: boolean;
  deadIdx: number | null;
  /** The born index of an overlapping live gap of the other direction. */
  bprWith: number | null;
}

export interface Bpr {
  top: number;
  bot: number;
  bornIdx: number;
}

export interface Aura {
  idx: number;
  dir: GapDir;
  volMult: number;
}

export interface Bait {
  idx: number;
  price: number;
  side: "above" | "below";
  magnet: Magnet["label"];
}

/** A closed daily bar. */
export interface DailyBar {
  time: number;
  high: number;
  low: number;
}

export interface GravityMap {
  magnets: Magnet[];
  fvgs: Fvg[];
  bprs: Bpr[];
  auras: Aura[];
  baits: Bait[];
  nearestFvg: Fvg | null;
  lastPrice: number;
}

type Col = ArrayLike<number>;

const DAY = 86_400;
const GLOW_RANGE = 0.03;
const MIN_BARS = 30;
const BPR_MAX_APART = 40;
const NEAREST_MAX_FILL = 0.85;
const BAIT_WINDOW = 120;
const SWING_SIDE = 2;

/** Weeks counted from Monday. */
export const weekIndex = (t: number) => Math.floor((Math.floor(t / DAY) + 3) / 7);

export function magnetGlow(price: number, lastPrice: number): number {
  const distance = lastPrice > 0 ? Math.abs(lastPrice - price) / lastPrice : 1;
  return Math.max(0, 1 - distance / GLOW_RANGE);
}

function previousWeek(daily: readonly DailyBar[]): DailyBar[] {
  const last = daily[daily.length - 1];
  if (last === undefined) return [];
  const week = weekIndex(last.time) - 1;
  return daily.filter((d) => weekIndex(d.time) === week);
}

export function computeMagnets(daily: readonly DailyBar[], lastPrice: number): Magnet[] {
  if (daily.length < 2) return [];
  const last = daily[daily.length - 1]!;
  const make = (price: number, label: Magnet["label"], kind: Magnet["kind"]): Magnet => ({
    price,
    label,
    kind,
    glow: magnetGlow(price, lastPrice),
  });
  const out = [make(last.high, "PDH", "day"), make(last.low, "PDL", "day")];
  const week = previousWeek(daily);
  if (week.length > 0) {
    out.push(make(Math.max(...week.map((d) => d.high)), "PWH", "week"));
    out.push(make(Math.min(...week.map((d) => d.low)), "PWL", "week"));
  }
  return out;
}

/** The days a magnet was taken from, as [start, end) in seconds. */
export function magnetSpan(
  kind: Magnet["kind"],
  daily: readonly DailyBar[],
): [number, number] | null {
  if (kind === "day") {
    const last = daily[daily.length - 1];
    return last === undefined ? null : [last.time, last.time + DAY];
  }
  const week = previousWeek(daily);
  if (week.length === 0) return null;
  return [week[0]!.time, week[week.length - 1]!.time + DAY];
}

/** The running ATR: a plain mean over the first 14 true ranges, then Wilder's smoothing. */
export function gravityAtr(highs: Col, lows: Col, closes: Col): number[] {
  const n = highs.length;
  const out = new Array<number>(n).fill(0);
  for (let i = 1; i < n; i++) {
    const pc = closes[i - 1]!;
    const tr = Math.max(highs[i]! - lows[i]!, Math.abs(highs[i]! - pc), Math.abs(lows[i]! - pc));
    out[i] = i <= 14 ? (out[i - 1]! * (i - 1) + tr) / i : (out[i - 1]! * 13 + tr) / 14;
  }
  return out;
}

export interface FvgOptions {
  fvgAtrMult?: number;
  maxAgeBars?: number;
  lastPrice: number;
  maxFvg?: number;
}

const mid = (g: { top: number; bot: number }) => (g.top + g.bot) / 2;

function fillGap(g: Fvg, highs: Col, lows: Col, closes: Col): void {
  const h = g.top - g.bot;
  if (!(h > 0)) {
    g.dead = true;
    g.deadIdx = g.bornIdx;
    return;
  }
  const m = mid(g);
  let deepest = g.dir === "bull" ? g.top : g.bot;
  for (let j = g.bornIdx + 1; j < closes.length; j++) {
    if (g.dir === "bull") deepest = Math.min(deepest, lows[j]!);
    else deepest = Math.max(deepest, highs[j]!);
    const through = g.dir === "bull" ? closes[j]! < m : closes[j]! > m;
    const depth = g.dir === "bull" ? g.top - deepest : deepest - g.bot;
    if (through || depth >= h) {
      g.dead = true;
      g.deadIdx = j;
      break;
    }
  }
  const depth = g.dir === "bull" ? g.top - deepest : deepest - g.bot;
  g.fillFrac = Math.min(1, Math.max(0, depth / h));
}

/** The live gaps nearest to the last price, and the balanced ranges where opposite ones meet. */
export function computeFvgs(
  highs: Col,
  lows: Col,
  opens: Col,
  closes: Col,
  atr: Col,
  opts: FvgOptions,
): { fvgs: Fvg[]; bprs: Bpr[] } {
  const n = closes.length;
  const mult = opts.fvgAtrMult ?? 1;
  const lastAtr = n > 0 ? atr[n - 1]! : 0;
  const found: Fvg[] = [];
  for (let i = Math.max(2, n - (opts.maxAgeBars ?? 250)); i < n; i++) {
    const a = atr[i - 1] ?? lastAtr;
    if (!(a > 0)) continue;
    if (Math.abs(closes[i - 1]! - opens[i - 1]!) < mult * a) continue;
    const gap = (dir: GapDir, top: number, bot: number): Fvg => ({
      dir,
      top,
      bot,
      bornIdx: i,
      fillFrac: 0,
      dead: false,
      deadIdx: null,
      bprWith: null,
    });
    if (lows[i]! > highs[i - 2]!) found.push(gap("bull", lows[i]!, highs[i - 2]!));
    else if (highs[i]! < lows[i - 2]!) found.push(gap("bear", lows[i - 2]!, highs[i]!));
  }
  for (const g of found) fillGap(g, highs, lows, closes);
  const fvgs = found
    .filter((g) => !g.dead)
    .sort((a, b) => Math.abs(mid(a) - opts.lastPrice) - Math.abs(mid(b) - opts.lastPrice))
    .slice(0, opts.maxFvg ?? 14);

  const bprs: Bpr[] = [];
  for (let x = 0; x < fvgs.length; x++) {
    for (let y = x + 1; y < fvgs.length; y++) {
      const a = fvgs[x]!;
      const b = fvgs[y]!;
      if (a.dir === b.dir || Math.abs(a.bornIdx - b.bornIdx) > BPR_MAX_APART) continue;
      const top = Math.min(a.top, b.top);
      const bot = Math.max(a.bot, b.bot);
      if (!(top > bot)) continue;
      a.bprWith = b.bornIdx;
      b.bprWith = a.bornIdx;
      bprs.push({ top, bot, bornIdx: Math.max(a.bornIdx, b.bornIdx) });
    }
  }
  return { fvgs, bprs };
}

export interface AuraOptions {
  auraVolMult?: number;
  lookback?: number;
  maxOut?: number;
}

/** The upper middle element of the sorted values. */
const upperMedian = (values: number[]) => values.sort((a, b) => a - b)[values.length >> 1] ?? 0;

/** Climax bars: far above the usual volume, with a body small against the usual range. */
export function computeAuras(
  opens: Col,
  highs: Col,
  lows: Col,
  closes: Col,
  volumes: Col,
  opts: AuraOptions = {},
): Aura[] {
  const mult = opts.auraVolMult ?? 2.5;
  const look = opts.lookback ?? 50;
  const n = closes.length;
  const out: Aura[] = [];
  for (let i = Math.max(look, n - 300); i < n; i++) {
    const vols: number[] = [];
    const ranges: number[] = [];
    for (let j = i - look; j < i; j++) {
      vols.push(volumes[j]!);
      ranges.push(highs[j]! - lows[j]!);
    }
    const medVol = upperMedian(vols);
    if (!(medVol > 0) || volumes[i]! < mult * medVol) continue;
    const range = highs[i]! - lows[i]!;
    if (!(range > 0)) continue;
    const o = opens[i]!;
    const c = closes[i]!;
    if (Math.abs(c - o) > 0.35 * upperMedian(ranges)) continue;
    const lowerWick = Math.min(o, c) - lows[i]!;
    const upperWick = highs[i]! - Math.max(o, c);
    out.push({
      idx: i,
      dir: lowerWick > upperWick ? "bull" : "bear",
      volMult: Math.round((volumes[i]! / medVol) * 10) / 10,
    });
  }
  return out.slice(-(opts.maxOut ?? 12));
}

/** For each glowing magnet, the swing nearest to price between price and the magnet. */
export function computeBaits(highs: Col, lows: Col, magnets: readonly Magnet[], price: number) {
  const n = highs.length;
  const from = Math.max(0, n - BAIT_WINDOW);
  const swingHighs: number[] = [];
  const swingLows: number[] = [];
  for (let j = from + SWING_SIDE; j < n - SWING_SIDE; j++) {
    let isHigh = true;
    let isLow = true;
    for (let k = j - SWING_SIDE; k <= j + SWING_SIDE; k++) {
      if (k === j) continue;
      if (highs[k]! > highs[j]!) isHigh = false;
      if (lows[k]! < lows[j]!) isLow = false;
    }
    if (isHigh) swingHighs.push(j);
    if (isLow) swingLows.push(j);
  }
  const baits: Bait[] = [];
  for (const m of magnets) {
    if (!(m.glow > 0)) continue;
    let best: Bait | null = null;
    if (m.price > price) {
      for (const j of swingHighs) {
        const p = highs[j]!;
        if (p > price && p < m.price && (best === null || p < best.price)) {
          best = { idx: j, price: p, side: "above", magnet: m.label };
        }
      }
    } else if (m.price < price) {
      for (const j of swingLows) {
        const p = lows[j]!;
        if (p < price && p > m.price && (best === null || p > best.price)) {
          best = { idx: j, price: p, side: "below", magnet: m.label };
        }
      }
    }
    if (best !== null) baits.push(best);
  }
  return baits;
}

export interface GravityOptions {
  fvgAtrMult?: number;
  auraVolMult?: number;
}

export function computeGravityMap(
  times: Col,
  opens: Col,
  highs: Col,
  lows: Col,
  closes: Col,
  volumes: Col,
  daily: readonly DailyBar[] | null,
  opts: GravityOptions = {},
): GravityMap | null {
  const n = Math.min(times.length, closes.length);
  if (n < MIN_BARS) return null;
  const lastPrice = closes[n - 1]!;
  const magnets = computeMagnets(daily ?? [], lastPrice);
  const atr = gravityAtr(highs, lows, closes);
  const { fvgs, bprs } = computeFvgs(highs, lows, opens, closes, atr, {
    fvgAtrMult: opts.fvgAtrMult,
    lastPrice,
  });
  let nearestFvg: Fvg | null = null;
  for (const g of fvgs) {
    if (g.fillFrac > NEAREST_MAX_FILL) continue;
    const d = Math.abs(mid(g) - lastPrice);
    if (nearestFvg === null || d < Math.abs(mid(nearestFvg) - lastPrice)) nearestFvg = g;
  }
  return {
    magnets,
    fvgs,
    bprs,
    auras: computeAuras(opens, highs, lows, closes, volumes, { auraVolMult: opts.auraVolMult }),
    baits: computeBaits(highs, lows, magnets, lastPrice),
    nearestFvg,
    lastPrice,
  };
}
