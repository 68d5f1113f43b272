// The on-chain screens' records as the service answers them, read leniently: a number that is not
// a finite number is missing, a text that is not a string is empty, and an array that is not an
// array is empty. Nothing the service sends is ever treated as markup; its texts reach the page as
// text nodes only. Beside the readers: the periods, the spot-turnover buckets, the mover history
// and the flow chart's geometry, all plain functions the views draw from.

type Obj = Record<string, unknown>;

function obj(v: unknown): Obj | null {
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Obj) : null;
}

function num(v: unknown): number | null {
  return typeof v === "number" && Number.isFinite(v) ? v : null;
}

function str(v: unknown): string {
  return typeof v === "string" ? v : "";
}

function list<T>(v: unknown, read: (o: Obj) => T | null): T[] {
  if (!Array.isArray(v)) return [];
  const out: T[] = [];
  for (const item of v) {
    const o = obj(item);
    const r = o ? read(o) : null;
    if (r !== null) out.push(r);
  }
  return out;
}

export interface Mover {
  symbol: string;
  netflowUsd: number | null;
  oiChgPct: number | null;
  priceChgPct: number | null;
}

export interface Movers {
  flowIn: Mover[];
  flowOut: Mover[];
  oiGainers: Mover[];
  oiLosers: Mover[];
}

export interface WhalePosition {
  symbol: string;
  trader: string;
  sizeUsd: number | null;
  entryPx: number | null;
  leverage: number | null;
  pnlUsd: number | null;
  roe: number | null;
  side: "LONG" | "SHORT";
}

export interface WhaleAgg {
  netUsd: number | null;
  grossUsd: number | null;
  netRatio: number | null;
}

export interface WhaleCoin extends WhaleAgg {
  symbol: string;
}

export interface Unlock {
  base: string;
  date: number;
  usdEst: number | null;
  amountTokens: number | null;
  pctOfCirc: number | null;
  pctOfTotal: number | null;
}

export interface Overview {
  movers: Movers | null;
  whaleTop: WhalePosition[];
  whalePerCoin: WhaleCoin[];
  unlocksSoon: Unlock[];
  unlocksAvailable: boolean;
  updatedAt: number | null;
}

export interface SupplyDelta {
  pct: number | null;
  abs: number | null;
}

export interface Supply {
  name: string;
  rank: number | null;
  circ: number | null;
  total: number | null;
  max: number | null;
  mcapUsd: number | null;
  fdvUsd: number | null;
  volume24hUsd: number | null;
  dominance: number | null;
  pctCirc: number | null;
  deltas: { d1: SupplyDelta | null; d7: SupplyDelta | null; d30: SupplyDelta | null };
}

export interface FlowSeries {
  ts: number[];
  netflowUsd: number[];
  oiUsd: number[];
  last: {
    oiUsd: number | null;
    oiChgPct: number | null;
    netflowUsd: number | null;
    lsTop: number | null;
    price: number | null;
    priceChgPct: number | null;
  };
}

export interface ScoreComponent {
  key: string;
  label: string;
  value: number;
  max: number;
}

export interface Score {
  score: number;
  bias: string;
  components: ScoreComponent[];
}

export interface CoinDetail {
  series: FlowSeries | null;
  whales: WhalePosition[];
  whaleAgg: WhaleAgg | null;
  supply: Supply | null;
  score: Score | null;
}

export interface FlowCell {
  value: number | null;
  changePct: number | null;
}

export type FlowKey = "h1" | "h24" | "d7" | "d30";
export type VolumeKey = "vol1h" | "vol24h" | "vol7d" | "vol30d";

export interface ExchangeVolume {
  exchange: string;
  cells: Record<VolumeKey, FlowCell | null>;
}

export interface CoinPanelData {
  moneyFlow: Record<FlowKey, FlowCell | null> | null;
  whales: WhalePosition[];
  whaleAgg: WhaleAgg | null;
  supply: Supply | null;
  exchangeVolumes: {
    exchanges: ExchangeVolume[];
    totals: Record<VolumeKey, FlowCell | null>;
    available: boolean;
  } | null;
}

function mover(o: Obj): Mover | null {
  const symbol = str(o.symbol);
  if (!symbol) return null;
  return {
    symbol,
    netflowUsd: num(o.netflowUsd),
    oiChgPct: num(o.oiChgPct),
    priceChgPct: num(o.priceChgPct),
  };
}

function whale(o: Obj): WhalePosition {
  return {
    symbol: str(o.symbol) || (str(o.coin) ? `${str(o.coin)}USDT` : ""),
    trader: str(o.trader),
    sizeUsd: num(o.sizeUsd),
    entryPx: num(o.entryPx),
    leverage: num(o.leverage),
    pnlUsd: num(o.pnlUsd),
    roe: num(o.roe),
    side: o.side === "LONG" ? "LONG" : "SHORT",
  };
}

function whaleAgg(v: unknown): WhaleAgg | null {
  const o = obj(v);
  if (!o) return null;
  return { netUsd: num(o.netUsd), grossUsd: num(o.grossUsd), netRatio: num(o.netRatio) };
}

function delta(v: unknown): SupplyDelta | null {
  const o = obj(v);
  return o ? { pct: num(o.pct), abs: num(o.abs) } : null;
}

function supply(v: unknown): Supply | null {
  const o = obj(v);
  if (!o) return null;
  const d = obj(o.deltas) ?? {};
  return {
    name: str(o.name),
    rank: num(o.rank),
    circ: num(o.circ),
    total: num(o.total),
    max: num(o.max),
    mcapUsd: num(o.mcapUsd),
    fdvUsd: num(o.fdvUsd),
    volume24hUsd: num(o.volume24hUsd),
    dominance: num(o.dominance),
    pctCirc: num(o.pctCirc),
    deltas: { d1: delta(d.d1), d7: delta(d.d7), d30: delta(d.d30) },
  };
}

function numbers(v: unknown): number[] {
  return Array.isArray(v) ? v.map((x) => num(x) ?? 0) : [];
}

function series(v: unknown): FlowSeries | null {
  const o = obj(v);
  if (!o) return null;
  const ts = numbers(o.ts);
  const n = Math.min(ts.length, numbers(o.netflowUsd).length, numbers(o.oiUsd).length);
  const last = obj(o.last) ?? {};
  return {
    ts: ts.slice(0, n),
    netflowUsd: numbers(o.netflowUsd).slice(0, n),
    oiUsd: numbers(o.oiUsd).slice(0, n),
    last: {
      oiUsd: num(last.oiUsd),
      oiChgPct: num(last.oiChgPct),
      netflowUsd: num(last.netflowUsd),
      lsTop: num(last.lsTop),
      price: num(last.price),
      priceChgPct: num(last.priceChgPct),
    },
  };
}

function score(v: unknown): Score | null {
  const o = obj(v);
  const s = o ? num(o.score) : null;
  if (!o || s === null) return null;
  return {
    score: s,
    bias: str(o.bias),
    components: list(o.components, (c) => {
      const value = num(c.value);
      const max = num(c.max);
      if (value === null || max === null) return null;
      return { key: str(c.key), label: str(c.label), value, max };
    }),
  };
}

function cell(v: unknown): FlowCell | null {
  const o = obj(v);
  return o ? { value: num(o.value), changePct: num(o.changePct) } : null;
}

const VOLUME_KEYS: readonly VolumeKey[] = ["vol1h", "vol24h", "vol7d", "vol30d"];

function volumeCells(o: Obj): Record<VolumeKey, FlowCell | null> {
  return {
    vol1h: cell(o.vol1h),
    vol24h: cell(o.vol24h),
    vol7d: cell(o.vol7d),
    vol30d: cell(o.vol30d),
  };
}

export function readOverview(v: unknown): Overview {
  const o = obj(v) ?? {};
  const m = obj(o.movers);
  return {
    movers: m
      ? {
          flowIn: list(m.flowIn, mover),
          flowOut: list(m.flowOut, mover),
          oiGainers: list(m.oiGainers, mover),
          oiLosers: list(m.oiLosers, mover),
        }
      : null,
    whaleTop: list(o.whaleTop, whale),
    whalePerCoin: list(o.whalePerCoin, (c) => {
      const symbol = str(c.symbol);
      const agg = whaleAgg(c);
      return symbol && agg ? { symbol, ...agg } : null;
    }),
    unlocksSoon: list(o.unlocksSoon, (u) => {
      const date = num(u.date);
      if (!str(u.base) || date === null) return null;
      return {
        base: str(u.base),
        date,
        usdEst: num(u.usdEst),
        amountTokens: num(u.amountTokens),
        pctOfCirc: num(u.pctOfCirc),
        pctOfTotal: num(u.pctOfTotal),
      };
    }),
    unlocksAvailable: o.unlocksAvailable === true,
    updatedAt: num(o.updatedAt),
  };
}

export function readCoinDetail(v: unknown): CoinDetail {
  const o = obj(v) ?? {};
  return {
    series: series(o.series),
    whales: list(o.whales, whale),
    whaleAgg: whaleAgg(o.whaleAgg),
    supply: supply(o.supply),
    score: score(o.score),
  };
}

export function readCoinPanel(v: unknown): CoinPanelData {
  const o = obj(v) ?? {};
  const flow = obj(o.moneyFlow);
  const volumes = obj(o.exchangeVolumes);
  return {
    moneyFlow: flow
      ? { h1: cell(flow.h1), h24: cell(flow.h24), d7: cell(flow.d7), d30: cell(flow.d30) }
      : null,
    whales: list(o.whales, whale),
    whaleAgg: whaleAgg(o.whaleAgg),
    supply: supply(o.supply),
    exchangeVolumes: volumes
      ? {
          exchanges: list(volumes.exchanges, (e) =>
            str(e.exchange) ? { exchange: str(e.exchange), cells: volumeCells(e) } : null,
          ),
          totals: volumeCells(obj(volumes.totals) ?? {}),
          available: volumes.available === true,
        }
      : null,
  };
}

export { VOLUME_KEYS };

// ---- the coin view's periods ----

export interface Period {
  id: "5m" | "1h" | "4h" | "1d" | "1w";
  label: string;
  points: number;
}

export const PERIODS: readonly Period[] = [
  { id: "5m", label: "5M", points: 96 },
  { id: "1h", label: "1H", points: 48 },
  { id: "4h", label: "4H", points: 42 },
  { id: "1d", label: "1D", points: 60 },
  { id: "1w", label: "1W", points: 52 },
];

export const DEFAULT_PERIOD: Period["id"] = "1h";

export function coinPath(symbol: string, period: Period): string {
  return `/onchain/coin/${encodeURIComponent(symbol)}?period=${period.id}&limit=${period.points}`;
}

export function coinPanelPath(symbol: string): string {
  return `/onchain/coinpanel/${encodeURIComponent(symbol)}`;
}

export const OVERVIEW_PATH = "/onchain/overview";

// ---- spot turnover ----

export interface SpotSet {
  id: "1H" | "1D" | "1W";
  interval: string;
  perBucket: number;
  buckets: number;
}

export const SPOT_TF: readonly SpotSet[] = [
  { id: "1H", interval: "5m", perBucket: 12, buckets: 24 },
  { id: "1D", interval: "1h", perBucket: 24, buckets: 30 },
  { id: "1W", interval: "4h", perBucket: 42, buckets: 26 },
];

export const DEFAULT_SPOT_SET: SpotSet["id"] = "1D";

export function spotLimit(set: SpotSet): number {
  return Math.min(1000, set.perBucket * set.buckets + set.perBucket);
}

export function spotPath(symbol: string, set: SpotSet): string {
  const q = new URLSearchParams({
    symbol,
    interval: set.interval,
    limit: String(spotLimit(set)),
  });
  return `/market/spot-klines?${q.toString()}`;
}

export interface SpotTurnover {
  /** Quote-volume sums, oldest first. */
  buckets: number[];
  last: number;
  /** Percent against the bucket before, when that one is above 0. */
  changePct: number | null;
  /** With at least 6 buckets: whether the last three outweigh the three before. */
  trend: "building" | "cooling" | null;
}

/** The spot candles' quote volumes summed in buckets from the newest back; null when there are
 *  fewer than two buckets' worth (a coin with no spot market answers nothing or very little). */
export function spotTurnover(rows: unknown, set: SpotSet): SpotTurnover | null {
  if (!Array.isArray(rows)) return null;
  const quotes = rows.map((r) => {
    const v = Array.isArray(r) ? Number(r[7]) : NaN;
    return Number.isFinite(v) ? v : 0;
  });
  if (quotes.length < 2 * set.perBucket) return null;
  const buckets: number[] = [];
  let end = quotes.length;
  while (buckets.length < set.buckets && end >= set.perBucket) {
    let sum = 0;
    for (let i = end - set.perBucket; i < end; i++) sum += quotes[i]!;
    buckets.unshift(sum);
    end -= set.perBucket;
  }
  if (buckets.length < 2) return null;
  const last = buckets[buckets.length - 1]!;
  const prev = buckets[buckets.length - 2]!;
  let trend: SpotTurnover["trend"] = null;
  if (buckets.length >= 6) {
    const n = buckets.length;
    const recent = buckets[n - 1]! + buckets[n - 2]! + buckets[n - 3]!;
    const before = buckets[n - 4]! + buckets[n - 5]! + buckets[n - 6]!;
    trend = recent > before ? "building" : "cooling";
  }
  return { buckets, last, changePct: prev > 0 ? ((last - prev) / prev) * 100 : null, trend };
}

// ---- mover history ----

export type MoverTab = "flowIn" | "flowOut" | "oiGainers" | "oiLosers";

const HISTORY_POINTS = 24;
// Kept for the page's life, so a re-mounted screen still draws the sparklines it had.
const moverHistory = new Map<string, number[]>();

/** Adds a mover's value to its tab's history (a value equal to the last one is not added) and
 *  answers the history, oldest first. */
export function noteMover(tab: MoverTab, symbol: string, value: number | null): number[] {
  const key = `${tab}|${symbol}`;
  const seen = moverHistory.get(key) ?? [];
  if (value !== null && seen[seen.length - 1] !== value) {
    seen.push(value);
    if (seen.length > HISTORY_POINTS) seen.splice(0, seen.length - HISTORY_POINTS);
    moverHistory.set(key, seen);
  }
  return seen;
}

export function moverValue(tab: MoverTab, m: Mover): number | null {
  return tab === "flowIn" || tab === "flowOut" ? m.netflowUsd : m.oiChgPct;
}

/** Forgets every mover history (tests). */
export function clearMoverHistory(): void {
  moverHistory.clear();
}

// ---- the flow chart's geometry ----

export const FLOW_BOX = { w: 760, h: 210, left: 6, right: 64, top: 14, bottom: 22 } as const;

export interface FlowBar {
  x: number;
  y: number;
  w: number;
  h: number;
  up: boolean;
}

export interface FlowGeometry {
  bars: FlowBar[];
  /** The open-interest line's points. */
  line: { x: number; y: number }[];
  zeroY: number;
  /** The x of each point's slot centre. */
  xs: number[];
}

/** Bars of the net flow around the middle, scaled to 92 % of the half-height by the largest
 *  |flow|; the open interest as a line over the full height between its minimum and maximum (a
 *  flat series spans 1, so it lies on the bottom). Null with fewer than 2 points. */
export function flowGeometry(s: FlowSeries): FlowGeometry | null {
  const n = s.ts.length;
  if (n < 2) return null;
  const { w, h, left, right, top, bottom } = FLOW_BOX;
  const plotW = w - left - right;
  const plotH = h - top - bottom;
  const slot = plotW / n;
  const barW = Math.max(2, slot * 0.62);
  const zeroY = top + plotH / 2;
  const maxFlow = Math.max(1, ...s.netflowUsd.map((v) => Math.abs(v)));
  const scale = ((plotH / 2) * 0.92) / maxFlow;
  const xs = s.ts.map((_, i) => left + slot * (i + 0.5));
  const bars = s.netflowUsd.map((v, i) => {
    const len = Math.abs(v) * scale;
    return { x: xs[i]! - barW / 2, y: v >= 0 ? zeroY - len : zeroY, w: barW, h: len, up: v >= 0 };
  });
  const lo = Math.min(...s.oiUsd);
  const hi = Math.max(...s.oiUsd);
  const span = hi - lo || 1;
  const line = s.oiUsd.map((v, i) => ({ x: xs[i]!, y: top + plotH - ((v - lo) / span) * plotH }));
  return { bars, line, zeroY, xs };
}

/** "MM/DD HH:MM" in local time. */
export function flowTimeLabel(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(d.getMonth() + 1)}/${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}
