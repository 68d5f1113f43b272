// Builds a ladder's GridFrame from its book, prints and settings: the rows in view, the columns,
// each row's depth cell, best prices, last trade, trade flashes, verified walls, reference lines
// and the far-zone scrim. One instance per ladder canvas: it owns the per-frame caches (grouping,
// eased full-bar point, row smoothing, flash marks, wall erosion), which live as long as the
// canvas does.

import type { CandleClusters, ClusterDebug } from "../../market/cluster/clusterModel";
import { buildFootprint } from "./footprintCells";
import { footprintDiag } from "./footprintDiag";
import { footprintAreaWidth } from "./footprintWidth";
import { rgbOf } from "@halvern/tokens";
import { formatAge } from "../../shared/format";
import { formatUsdShort } from "@halvern/chart";
import { mean, stdev, matchRule, type NormalStats, type VolumeFilterRule } from "./adaptiveNormal";
import { isHighlightWorthy, medianValueUsd } from "../radar/walls";
import { erosionEtaSec, erosionRateUsd, pruneOld, type ErosionSample } from "./erosion";
import { priceDecimals } from "./gridFormat";
import {
  MY_COL_W,
  PRICE_COL_W,
  PRICE_RIGHT_PAD,
  ROW_HEIGHT,
  type GridColors,
  type GridFrame,
  type GridClFrame,
  type GridLine,
  type GridRow,
} from "./gridFrame";
import {
  bucketIndex,
  round8,
  type LadderModel,
  type Level,
  groupLevels,
} from "../../market/book/model";
import type { TradeList } from "../../market/book/tradeList";
import { VIOLET, type LadderViewProps } from "./viewProps";

/** One wall of the radar for this symbol. */
export interface WallRecord {
  side: "bid" | "ask";
  price: number;
  value_usd: number;
  lifetime_sec: number;
  zscore: number;
  venue?: string;
}

export interface GridTheme {
  bg: string;
  hi: string;
  mid: string;
  low: string;
  bull: string;
  bear: string;
  warn: string;
  zebra: string;
  s4: string;
  acc: string;
  numBull: string;
  numBear: string;
}

export interface GridInput {
  model: LadderModel;
  trades: TradeList;
  now: number;
  w: number;
  h: number;
  dpr: number;
  tick: number;
  multiplier: number;
  /** The centre the rows are anchored on (the eased, drawn centre). */
  centre: number;
  /** The stored centre of the canvas, null while following the mid. */
  storedCentre: number | null;
  view: LadderViewProps;
  theme: GridTheme;
  fontMono: string;
  fontSize: number;
  /** The radar's walls of the book shown, whichever venue it is on. */
  walls: readonly WallRecord[];
  volumeRules: readonly VolumeFilterRule[];
  reducedMotion: boolean;
  /** The footprint's rolling slices, oldest first; none while the footprint has no data. */
  clusters?: readonly CandleClusters[];
  /** The coin and the cluster subscriber's counters: an empty footprint shows them. */
  footprintDebug?: { symbol: string; debug: Readonly<ClusterDebug> };
}

export interface GridResult {
  frame: GridFrame;
  /** The rows' top price and step: pointer geometry of the canvas uses them. */
  top: number;
  bottom: number;
  step: number;
  bestBid: number | null;
  bestAsk: number | null;
  /** A flash is running: keep painting. */
  animating: boolean;
  /** The book surface's statistics, computed while volume-filter rules exist. */
  bookStats: NormalStats | null;
  /** The dollar size a row is highlighted at; prints of this size flash the panel's edge. */
  highlightUsd: number;
  /** Rows of the footprint's leading execution line, top to bottom; the foreground joins them. */
  leadingRows: number[];
}

interface GroupCache {
  key: string;
  step: number;
  bidBuckets: Map<number, Level>;
  askBuckets: Map<number, Level>;
  bestBid: number | null;
  bestAsk: number | null;
  /** Grouped quantity × bucket price of both sides, ascending, positive only. */
  values: number[];
}

const FLASH_MS = 250;
const EROSION_MS = 20_000;
const WALL_MIN_LIFETIME_SEC = 45;

interface Columns {
  clW: number;
  cellLeft: number;
  cellRight: number;
  cellW: number;
  priceX: number;
  myX: number;
}

/** Column edges in CSS px. The footprint takes no width while it holds no data. */
export function ladderColumns(w: number, clW: number, userCellW: number): Columns {
  const priceX = clW + Math.max(20, w - clW - PRICE_COL_W - MY_COL_W);
  const cellRight = priceX - 14;
  const auto = Math.min(240, Math.max(120, (priceX - clW) * 0.5));
  const want = userCellW > 0 ? userCellW : auto;
  const cellW = Math.max(40, Math.min(want, cellRight - clW - 4));
  return { clW, cellLeft: cellRight - cellW, cellRight, cellW, priceX, myX: priceX + PRICE_COL_W };
}

function midOf(bid: number | null, ask: number | null): number | null {
  return bid !== null && ask !== null ? (bid + ask) / 2 : (bid ?? ask);
}

/** Row layout of a canvas height around a centre price. */
export function rowWindow(
  centre: number,
  step: number,
  h: number,
): { rows: number; top: number; bottom: number } {
  const rows = Math.floor(h / ROW_HEIGHT);
  const anchor = Math.round(centre / step) * step;
  const top = anchor + Math.floor(rows / 2) * step;
  return { rows, top, bottom: top - (rows - 1) * step };
}

/** At most 8 significant digits, no trailing zeros. */
function refLabel(v: number): string {
  return String(Number(v.toPrecision(8)));
}

export class LadderGrid {
  private cache: GroupCache | null = null;
  private eased: number | null = null;
  private smooth = new Map<number, number>();
  private flashes = new Map<number, { t: number; buy: boolean }>();
  private erosion = new Map<number, ErosionSample[]>();
  private flashCursor: number | null = null;
  private erosionCursor: number | null = null;
  private lastMultiplier: number | null = null;
  private lastStep: number | null = null;

  /** A symbol switch: caches, the eased point and the smoothing start over. */
  reset(): void {
    this.cache = null;
    this.eased = null;
    this.smooth.clear();
    this.flashes.clear();
    this.erosion.clear();
    this.flashCursor = null;
    this.erosionCursor = null;
    this.lastMultiplier = null;
    this.lastStep = null;
  }

  build(input: GridInput): GridResult {
    const { model, view, theme } = input;
    const multiplier = Math.max(1, Math.round(input.multiplier));
    const step = input.tick * multiplier;
    if (this.lastMultiplier !== null && this.lastMultiplier !== multiplier) {
      this.eased = null;
      this.smooth.clear();
    }
    this.lastMultiplier = multiplier;
    if (this.lastStep !== null && this.lastStep !== step) this.erosion.clear();
    this.lastStep = step;

    const { rows: rowCount, top, bottom } = rowWindow(input.centre, step, input.h);
    const cache = this.grouped(input, multiplier, step);
    const values = cache.values;
    const n = values.length;
    const pct = (p: number) => (n === 0 ? 0 : (values[Math.min(n - 1, Math.floor(n * p))] ?? 0));

    const raw = Math.max(1.15 * pct(0.94), 4 * pct(0.5), 1);
    if (this.eased === null) this.eased = raw;
    else this.eased += (raw > this.eased ? 0.22 : 0.05) * (raw - this.eased);
    const E = this.eased;
    const fullBar = (view.qtyScaleMode === "manual" ? view.qtyScaleUsd : E) || 1;
    const manualHi = view.qtyHighlightMode === "manual";
    const highlight = manualHi ? view.qtyHighlightUsd : Math.max(1.3 * pct(0.99), 1.9 * E);
    const elevated = manualHi ? 0.45 * highlight : Math.max(1.1 * pct(0.82), 0.85 * E);
    const hiColor = view.highlightColor === "violet" ? VIOLET : theme[view.highlightColor];
    const stats: NormalStats | null =
      input.volumeRules.length > 0
        ? { normal: mean(values), mean: mean(values), stdev: stdev(values) }
        : null;

    const newTrades = this.tradesSince("flash", input.trades);
    this.markFlashes(newTrades, step, input.now);
    const walls = this.verifiedWalls(input, step);

    const bidRow = cache.bestBid !== null ? Math.round(cache.bestBid / step) : null;
    const askRow = cache.bestAsk !== null ? Math.round(cache.bestAsk / step) : null;
    const tradeRow = model.lastTradePrice !== null ? Math.round(model.lastTradePrice / step) : null;
    const decimals = priceDecimals(input.tick);
    const bullRgb = rgbOf(theme.bull);
    const bearRgb = rgbOf(theme.bear);

    const rows: GridRow[] = [];
    const seen = new Set<number>();
    let animating = false;
    for (let i = 0; i < rowCount; i++) {
      const price = round8(top - i * step);
      if (price <= 0) continue;
      const bucket = Math.round(price / step);
      const row: GridRow = {
        y: ROW_HEIGHT * i,
        priceText: price.toFixed(decimals),
        priceHi: { bid: bucket === bidRow, ask: bucket === askRow },
        tradeHere: bucket === tradeRow,
        wallAge: walls.get(bucket) ?? null,
        qty: null,
        cl: [],
      };
      const flash = this.flashes.get(bucket);
      if (flash && !input.reducedMotion) {
        const age = input.now - flash.t;
        if (age < FLASH_MS) {
          row.flash = { rgb: flash.buy ? bullRgb : bearRgb, a: 0.35 * (1 - age / FLASH_MS) };
          animating = true;
        }
      }
      const bid = cache.bidBuckets.get(bucket);
      const level = bid ?? cache.askBuckets.get(bucket);
      if (level && level.qty > 0) {
        const live = level.qty * price;
        seen.add(price);
        const prev = this.smooth.get(price);
        const smoothed =
          prev === undefined ? live : prev + (live > prev ? 0.18 : 0.6) * (live - prev);
        this.smooth.set(price, smoothed);
        const frac = Math.min(1, smoothed / fullBar);
        const rule = stats ? matchRule(smoothed, input.volumeRules, stats) : null;
        const big = rule !== null || smoothed >= highlight;
        const isElevated = !big && smoothed >= elevated;
        const isBid = bid !== undefined;
        row.qty = {
          text: view.qtyUnit === "usd" ? formatUsdShort(live) : level.qty.toFixed(3),
          fillFrac: frac,
          fillAlpha:
            rule !== null ? 0.62 : Math.min(0.5, (0.1 + 0.34 * frac) * (isElevated ? 1.45 : 1)),
          fillColor: rule?.bg ?? (big ? hiColor : isBid ? theme.bull : theme.bear),
          textColor: rule?.fg ?? (big ? hiColor : isBid ? theme.numBull : theme.numBear),
          bold: big,
        };
      }
      rows.push(row);
    }
    if (this.smooth.size > seen.size + 60) {
      for (const key of [...this.smooth.keys()]) if (!seen.has(key)) this.smooth.delete(key);
    }
    for (const [bucket, mark] of this.flashes) {
      if (input.now - mark.t >= FLASH_MS) this.flashes.delete(bucket);
    }

    // The footprint shows only slices with data; the fixed gutter when switched off.
    const slices = view.showClusters ? (input.clusters ?? []) : [];
    const fp = footprintAreaWidth(
      view.showClusters,
      slices.length,
      view.clusterCols,
      input.w,
      view.clusterView,
    );
    const cols = ladderColumns(input.w, fp.clW, view.qtyCellWidth);
    let clFrames: GridClFrame[] = [];
    let leadingRows: number[] = [];
    let footprintEmpty = true;
    if (slices.length > 0) {
      const fpCells = buildFootprint(slices, {
        top,
        step,
        rows: rowCount,
        centre: input.centre,
        clX: 0,
        colW: fp.colW,
        view: view.clusterView,
        qtyUnit: view.qtyUnit,
        analysis: {
          imbalance: view.clusterImbalance,
          deltaExtremes: view.clusterDeltaExtremes,
          unfinished: view.clusterUnfinished,
          ratio: view.imbalanceRatio,
          stack: view.imbalanceStack,
        },
        filters: {
          rules: input.volumeRules,
          price: input.storedCentre ?? midOf(cache.bestBid, cache.bestAsk) ?? 0,
        },
      });
      for (const row of rows) {
        const r = Math.round(row.y / ROW_HEIGHT);
        row.cl = fpCells.cells[r] ?? [];
        const imb = fpCells.marks.get(r);
        if (imb) row.imb = imb;
      }
      clFrames = fpCells.frames;
      leadingRows = view.leadingLine ? fpCells.leadingRows : [];
      footprintEmpty = fpCells.empty;
    }
    const fpDebug = input.footprintDebug;
    const clDiag =
      view.showClusters && footprintEmpty && fpDebug
        ? footprintDiag(slices.length, fpDebug.symbol, fpDebug.debug)
        : null;
    const colors: GridColors = {
      bg: theme.bg,
      hi: theme.hi,
      mid: theme.mid,
      low: theme.low,
      bull: theme.bull,
      bear: theme.bear,
      warn: theme.warn,
      zebra: theme.zebra,
      s4: theme.s4,
      bullRgb,
      bearRgb,
    };
    let fadeHiY = -1;
    let fadeLoY = -1;
    if (view.hideBeyondPct > 0) {
      const d = (input.centre * view.hideBeyondPct) / 100;
      fadeHiY = Math.max(0, Math.floor((top - (input.centre + d)) / step) * ROW_HEIGHT);
      fadeLoY = Math.min(input.h, Math.ceil((top - (input.centre - d)) / step) * ROW_HEIGHT);
    }
    const frame: GridFrame = {
      w: input.w,
      h: input.h,
      dpr: input.dpr,
      fontMono: input.fontMono,
      fontSize: input.fontSize,
      colors,
      clusterView: view.clusterView,
      volumeStyle: view.volumeStyle,
      showClusters: view.showClusters,
      clX: 0,
      clW: cols.clW,
      colW: fp.colW,
      newestColLeft: slices.length > 0 ? (slices.length - 1) * fp.colW : 0,
      cellLeft: cols.cellLeft,
      cellRight: cols.cellRight,
      cellW: cols.cellW,
      priceX: cols.priceX,
      priceColW: PRICE_COL_W,
      priceRightPad: PRICE_RIGHT_PAD,
      myX: cols.myX,
      rowHeight: ROW_HEIGHT,
      rowsVisible: rowCount,
      ruleEveryRows: Math.max(0, Math.floor(view.ruleEveryRows)),
      minorRuleEveryRows: Math.max(0, Math.floor(view.minorRuleEveryRows)),
      rows,
      clFrames,
      gridLines: referenceLines(view.gridStepPrice, top, bottom, step),
      clDiag,
      fadeHiY,
      fadeLoY,
    };
    return {
      frame,
      top,
      bottom,
      step,
      bestBid: cache.bestBid,
      bestAsk: cache.bestAsk,
      animating,
      bookStats: stats,
      highlightUsd: highlight,
      leadingRows,
    };
  }

  private grouped(input: GridInput, multiplier: number, step: number): GroupCache {
    const { model } = input;
    const bc = input.storedCentre ?? model.lastTradePrice ?? 0;
    const R = Math.max(20, Math.floor(input.h / ROW_HEIGHT));
    const half = bc > 0 ? Math.max(0.02 * bc, R * step * 3) : 0;
    const key = `${model.lastSeq}|${multiplier}|${input.tick}|${bc > 0 ? Math.round(bc / (half / 4)) : 0}`;
    if (this.cache?.key === key) return this.cache;
    const band: [number, number] | undefined = bc > 0 ? [bc - half, bc + half] : undefined;
    const bids = groupLevels(model.bids, input.tick, multiplier, band);
    const asks = groupLevels(model.asks, input.tick, multiplier, band);
    const values: number[] = [];
    const bidBuckets = new Map<number, Level>();
    const askBuckets = new Map<number, Level>();
    for (const [list, map] of [
      [bids, bidBuckets],
      [asks, askBuckets],
    ] as const) {
      for (const level of list) {
        map.set(Math.round(level.price / step), level);
        const v = level.qty * level.price;
        if (v > 0) values.push(v);
      }
    }
    values.sort((a, b) => a - b);
    this.cache = {
      key,
      step,
      bidBuckets,
      askBuckets,
      bestBid: model.bestBid(),
      bestAsk: model.bestAsk(),
      values,
    };
    return this.cache;
  }

  private tradesSince(which: "flash" | "erosion", trades: TradeList) {
    const cursor = which === "flash" ? this.flashCursor : this.erosionCursor;
    // The first frame starts at the present: old prints neither flash nor erode.
    const out = cursor === null ? [] : trades.since(cursor);
    if (which === "flash") this.flashCursor = trades.count;
    else this.erosionCursor = trades.count;
    return out;
  }

  private markFlashes(
    trades: readonly { price: number; isBuyerMaker: boolean }[],
    step: number,
    now: number,
  ) {
    for (const t of trades)
      this.flashes.set(bucketIndex(t.price, step), { t: now, buy: !t.isBuyerMaker });
  }

  /** Bucket → age text of every wall that passes the checks. */
  private verifiedWalls(input: GridInput, step: number): Map<number, string> {
    const { model, tick, now, walls } = input;
    const trades = this.tradesSince("erosion", input.trades);
    const out = new Map<number, string>();
    if (walls.length === 0) {
      this.erosion.clear();
      return out;
    }
    const typical = medianValueUsd(walls);
    const verified = new Map<number, WallRecord>();
    const liveUsd = new Map<number, number>();
    for (const w of walls) {
      if (w.lifetime_sec < WALL_MIN_LIFETIME_SEC) continue;
      if (walls.length > 3 && !isHighlightWorthy(w, typical)) continue;
      const side = w.side === "bid" ? model.bids : model.asks;
      let live = 0;
      for (const [p, q] of side) if (Math.abs(p - w.price) <= 2 * tick + 1e-12) live += p * q;
      if (live < 0.4 * w.value_usd || live < 25 * w.price) continue;
      const bucket = bucketIndex(w.price, step);
      if (verified.has(bucket)) continue;
      verified.set(bucket, w);
      liveUsd.set(bucket, live);
    }
    for (const t of trades) {
      const bucket = bucketIndex(t.price, step);
      if (!verified.has(bucket)) continue;
      const list = this.erosion.get(bucket) ?? [];
      list.push({ t: t.ts > 0 ? t.ts : now, usd: t.price * t.qty });
      this.erosion.set(bucket, list);
    }
    for (const bucket of [...this.erosion.keys()]) {
      if (!verified.has(bucket)) this.erosion.delete(bucket);
      else this.erosion.set(bucket, pruneOld(this.erosion.get(bucket) ?? [], now, EROSION_MS));
    }
    for (const [bucket, w] of verified) {
      const rate = erosionRateUsd(this.erosion.get(bucket) ?? [], EROSION_MS);
      let text = formatAge(w.lifetime_sec * 1000);
      if (rate > 0) {
        text += ` · -$${formatUsdShort(rate)}/s`;
        const eta = erosionEtaSec(liveUsd.get(bucket) ?? 0, rate);
        if (eta !== null) text += ` ETA ${formatAge(eta * 1000)}`;
      }
      out.set(bucket, text);
    }
    return out;
  }
}

/** Reference lines every multiple of g in view, none when there would be more than 251. */
export function referenceLines(g: number, top: number, bottom: number, step: number): GridLine[] {
  if (!(g > 0)) return [];
  const first = Math.ceil(bottom / g);
  const last = Math.floor(top / g);
  if (last - first + 1 > 251) return [];
  const out: GridLine[] = [];
  for (let m = first; m <= last; m++) {
    const v = m * g;
    out.push({ y: ((top - v) / step) * ROW_HEIGHT, label: refLabel(v) });
  }
  return out;
}
