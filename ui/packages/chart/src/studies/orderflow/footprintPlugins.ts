// The footprint on the chart's own canvas: the under-layer works out the frame (which bars have
// trades by price, at which rows and in which view) and paints the stacked-imbalance zones below
// the candles; the over-layer paints the bars' cells and the imbalance marks. Bars it draws are
// owned: the candle painter skips them, so a bar without data stays a candle.

import type uPlot from "uplot";
import { plotViewOf } from "../../plot/uplotView";
import type { PlotView } from "../../render/plotView";
import type { StudyContext } from "../studyContext";
import { tokenColor } from "../style";
import { touchFpHistory, fpHistoryMinute, onFpHistory } from "./footprintHistory";
import {
  aggregateBar,
  analysisStep,
  autoView,
  displayStep,
  fmtQty,
  imbalances,
  stackedZones,
  zoneEnd,
  type FpBar,
  type FpMinuteRows,
  type FpView,
  type FpZone,
  type Imbalances,
} from "./footprintMath";
import { historyVenue } from "./minuteHistory";

export interface FootprintSettings {
  fpImbRatio?: number;
  fpImbStack?: number;
  fpView?: string;
  fpShowZones?: boolean;
  fpShowImb?: boolean;
}

/** The live cluster model: 60 s buckets whose bin prices are index × bin_size. */
export interface LiveClusters {
  readonly rev: number;
  readonly candles: readonly {
    bucket_start: number;
    bin_size: number;
    clusters: Readonly<Record<string, { buy_vol: number; sell_vol: number }>>;
  }[];
}

export interface FootprintSource {
  enabled: () => boolean;
  symbol: () => string;
  tfSec: () => number;
  clusterModel?: () => LiveClusters | null | undefined;
  settings: () => FootprintSettings;
  /** Beyond this many visible bars the candle painter merges bars. */
  maxVisibleCandles: number;
}

/** Where closed minutes come from, and the clock deciding when a bar is closed for good. */
export interface FootprintEnv {
  touch: (venue: string, symbol: string, needFrom: number) => number;
  minute: (venue: string, symbol: string, t: number) => FpMinuteRows | undefined;
  nowSec: () => number;
  venue: (symbol: string) => string;
  onHistory: (listener: () => void) => () => void;
}

const defaultEnv: FootprintEnv = {
  touch: touchFpHistory,
  minute: fpHistoryMinute,
  nowSec: () => Date.now() / 1000,
  venue: historyVenue,
  onHistory: onFpHistory,
};

interface ZoneState {
  zone: FpZone;
  /** Bar time of the bar that traded through it; null while it stands. */
  endT: number | null;
  /** Bars before this time were checked already. */
  checkedT: number;
}

interface Analysis {
  bar: FpBar;
  imb: Imbalances;
  zones: ZoneState[];
  stable: boolean;
  /** The frame that made it: an unstable analysis serves that one frame only. */
  frameNo: number;
}

export interface FootprintFrame {
  view: FpView;
  /** Analysis and display row widths. */
  step: number;
  dstep: number;
  /** Device px of one bar length. */
  slot: number;
  bars: {
    bar: FpBar;
    imb: Imbalances;
    x: number;
    open: number;
    high: number;
    low: number;
    close: number;
  }[];
  maxTotal: number;
  maxDelta: number;
  /** Bars analysed afresh in this frame. */
  analysed: number;
}

/** The first index whose time is at least `t` (past `t` with `after`). */
function lowerBound(times: ArrayLike<number | null | undefined>, t: number, after = false): number {
  let lo = 0;
  let hi = times.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    const v = times[mid] ?? -Infinity;
    if (v < t || (after && v === t)) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** Bars are re-analysed until they ended this long ago: the service may write a minute again. */
const SETTLE_SEC = 120;
/** Zones of bars this far left of the view may still reach into it. */
const ZONE_LOOKBACK = 300;

const rgbCache = new Map<string, string>();
/** "rgba(r,g,b," of a token, for the per-cell alphas. */
function rgbaPrefix(token: string): string {
  const hex = tokenColor(token);
  let p = rgbCache.get(hex);
  if (p === undefined) {
    const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})/i.exec(hex);
    p =
      m === null
        ? "rgba(160,160,160,"
        : `rgba(${parseInt(m[1]!, 16)},${parseInt(m[2]!, 16)},${parseInt(m[3]!, 16)},`;
    rgbCache.set(hex, p);
  }
  return p;
}
const styleCache = new Map<string, string>();
/** A token at an alpha in steps of 1 %: a full view sets tens of thousands of cell colours a
 *  frame, and a hundred strings per colour cover them all. */
function rgba(token: string, alpha: number): string {
  const key = `${tokenColor(token)}|${Math.round(Math.min(1, Math.max(0, alpha)) * 100)}`;
  let style = styleCache.get(key);
  if (style === undefined) {
    style = `${rgbaPrefix(token)}${(Math.round(Math.min(1, Math.max(0, alpha)) * 100) / 100).toFixed(2)})`;
    styleCache.set(key, style);
  }
  return style;
}

export class FootprintRenderer {
  frame: FootprintFrame | null = null;
  private owned = new Set<number>();
  private key = "";
  private frameNo = 0;
  private analyses = new Map<number, Analysis>();
  private displays = new Map<number, FpBar>();
  private liveRev = -1;
  private liveOf: LiveClusters | null = null;
  private live = new Map<number, FpMinuteRows>();

  constructor(
    private readonly source: FootprintSource,
    private readonly env: FootprintEnv = defaultEnv,
  ) {}

  ownedBy(): ((t: number) => boolean) | null {
    if (this.owned.size === 0) return null;
    const set = this.owned;
    return (t) => set.has(t);
  }

  /** The frame's analysis and the zones below the candles. */
  prepare(v: PlotView): void {
    this.frame = null;
    this.owned = new Set();
    this.frameNo++;
    const src = this.source;
    const tf = src.tfSec();
    const times = v.columns[0];
    const n = times?.length ?? 0;
    if (!src.enabled() || !(tf >= 60) || n < 2 || !(v.xMax > v.xMin) || !(v.yMax > v.yMin)) return;
    const i0 = lowerBound(times!, v.xMin);
    const i1 = lowerBound(times!, v.xMax, true) - 1;
    if (i1 < i0 || i1 - i0 + 1 > src.maxVisibleCandles - 20) return;

    const s = src.settings();
    const closes = v.columns[4]!;
    const step = analysisStep(closes[n - 1] ?? 0);
    const ratio = Math.max(1.1, s.fpImbRatio || 3);
    const stack = Math.max(2, Math.round(s.fpImbStack || 3));
    const symbol = src.symbol();
    const venue = this.env.venue(symbol);
    const left = Math.max(0, i0 - ZONE_LOOKBACK);
    const hv = this.env.touch(venue, symbol, times![left] ?? 0);
    const key = `${venue}|${symbol}|${tf}|${step}|${ratio}|${stack}|${hv}`;
    if (key !== this.key) {
      this.key = key;
      this.analyses.clear();
      this.displays.clear();
    }
    this.refreshLive();

    let analysed = 0;
    const now = this.env.nowSec();
    const analyse = (i: number): Analysis | null => {
      const t = times![i]!;
      const cached = this.analyses.get(t);
      if (cached !== undefined && (cached.stable || cached.frameNo === this.frameNo)) return cached;
      const minutes: FpMinuteRows[] = [];
      let usedLive = false;
      for (let m = t; m < t + tf; m += 60) {
        const h = this.env.minute(venue, symbol, m);
        if (h !== undefined) {
          minutes.push(h);
          continue;
        }
        const l = this.live.get(m);
        if (l !== undefined) {
          minutes.push(l);
          usedLive = true;
        }
      }
      if (minutes.length === 0) {
        this.analyses.delete(t);
        return null;
      }
      analysed++;
      const bar = aggregateBar(t, minutes, step);
      const imb = imbalances(bar, ratio);
      const zones = stackedZones(bar, imb, stack).map((zone) => ({
        zone,
        endT: null,
        checkedT: t + tf,
      }));
      const stable = !usedLive && now >= t + tf + SETTLE_SEC;
      const a = { bar, imb, zones, stable, frameNo: this.frameNo };
      if (!a.stable) this.displays.delete(t);
      this.analyses.set(t, a);
      return a;
    };

    const slot = v.xPos(times![i0]! + tf) - v.xPos(times![i0]!) || 1;
    const pxr = v.pxRatio;
    const pxPerPrice = v.height / (v.yMax - v.yMin);
    const wanted = s.fpView;
    let view: FpView =
      wanted === "poc" || wanted === "cells" || wanted === "profile" || wanted === "numbers"
        ? wanted
        : autoView(slot / pxr);
    if (view === "numbers" && slot / pxr < 64) view = "profile";
    const dstep = displayStep(
      step,
      pxPerPrice / pxr,
      view === "numbers" ? 14 : view === "poc" ? 1 : 4,
    );

    if (s.fpShowZones !== false) {
      const ctx = v.ctx;
      ctx.save();
      ctx.beginPath();
      ctx.rect(v.left, v.top, v.width, v.height);
      ctx.clip();
      for (let i = left; i <= i1; i++) {
        const a = analyse(i);
        if (a === null) continue;
        for (const z of a.zones) this.paintZone(v, z, i, i0);
      }
      ctx.restore();
    }

    const opens = v.columns[1]!;
    const highs = v.columns[2]!;
    const lows = v.columns[3]!;
    const bars: FootprintFrame["bars"] = [];
    let maxTotal = 0;
    let maxDelta = 0;
    for (let i = i0; i <= i1; i++) {
      const a = analyse(i);
      if (a === null || a.bar.levels.length === 0) continue;
      const t = times![i]!;
      let d = this.displays.get(t);
      if (d === undefined || d.step !== dstep) {
        d = dstep === step ? a.bar : regroup(a.bar, dstep);
        this.displays.set(t, d);
      }
      for (const l of d.levels) {
        maxTotal = Math.max(maxTotal, l.buy + l.sell);
        maxDelta = Math.max(maxDelta, Math.abs(l.buy - l.sell));
      }
      bars.push({
        bar: d,
        imb: a.imb,
        x: v.xPos(t),
        open: opens[i] ?? closes[i] ?? 0,
        high: highs[i] ?? closes[i] ?? 0,
        low: lows[i] ?? closes[i] ?? 0,
        close: closes[i] ?? 0,
      });
      if (view !== "poc") this.owned.add(t);
    }
    this.frame = { view, step, dstep, slot, bars, maxTotal, maxDelta, analysed };
  }

  private paintZone(v: PlotView, z: ZoneState, i: number, i0: number): void {
    const times = v.columns[0]!;
    const highs = v.columns[2]!;
    const lows = v.columns[3]!;
    const n = times.length;
    if (z.endT === null) {
      const from = lowerBound(times, z.checkedT);
      const end = zoneEnd(z.zone, from, highs, lows);
      if (end >= 0) z.endT = times[end]!;
      // The forming bar is checked again on the next frame.
      else z.checkedT = times[n - 1] ?? z.checkedT;
    }
    let x1 = v.left + v.width;
    if (z.endT !== null) {
      const endIdx = lowerBound(times, z.endT);
      if (endIdx < i0) return;
      x1 = v.xPos(z.endT);
    }
    const tf = this.source.tfSec();
    const x0 = v.xPos(times[i]!) + 0.4 * (v.xPos(times[i]! + tf) - v.xPos(times[i]!));
    if (x1 <= x0) return;
    const yTop = v.yPos(z.zone.hi);
    const yBot = v.yPos(z.zone.lo);
    const token = z.zone.side === "buy" ? "bull" : "bear";
    const ctx = v.ctx;
    ctx.fillStyle = rgba(token, 0.1);
    ctx.fillRect(x0, yTop, x1 - x0, yBot - yTop);
    ctx.fillStyle = rgba(token, 0.45);
    ctx.fillRect(x0, yTop, x1 - x0, 1);
    ctx.fillRect(x0, yBot - 1, x1 - x0, 1);
  }

  private refreshLive(): void {
    const model = this.source.clusterModel?.() ?? null;
    if (model === this.liveOf && (model === null || model.rev === this.liveRev)) return;
    this.liveOf = model;
    this.liveRev = model?.rev ?? -1;
    this.live = new Map();
    if (model === null) return;
    for (const c of model.candles) {
      const rows: [number, number, number][] = [];
      for (const [k, b] of Object.entries(c.clusters))
        rows.push([Number(k), b.buy_vol, b.sell_vol]);
      this.live.set(c.bucket_start, { bin: c.bin_size, rows });
    }
  }

  /** The bars' cells, profiles or POC dashes and the imbalance marks, over the candles. */
  paint(v: PlotView): void {
    const f = this.frame;
    if (f === null || f.bars.length === 0) return;
    const ctx = v.ctx as StudyContext;
    const pxr = v.pxRatio;
    const s = this.source.settings();
    const slot = f.slot;
    const ppp = v.height / (v.yMax - v.yMin);
    const rowH = Math.max(1, f.dstep * ppp);
    ctx.save();
    ctx.beginPath();
    ctx.rect(v.left, v.top, v.width, v.height);
    ctx.clip();
    ctx.font = `${11 * pxr}px 'JetBrains Mono', monospace`;
    ctx.textBaseline = "middle";
    for (const b of f.bars) {
      if (f.view === "poc") paintPoc(ctx, v, b.bar, b.x, slot, pxr);
      else if (f.view === "cells") paintCells(ctx, v, f, b, rowH, pxr);
      else paintProfile(ctx, v, f, b, rowH, pxr);
    }
    if (s.fpShowImb !== false && slot >= 5) {
      const w = Math.min(3, Math.max(2, 0.06 * slot));
      const h = Math.max(2, f.step * ppp - 1);
      const right = f.view === "poc" ? 0.35 * slot + 1 : 0.45 * slot;
      for (const b of f.bars) {
        ctx.fillStyle = tokenColor("bull");
        for (const p of b.imb.buy) ctx.fillRect(b.x + right - w, v.yPos(p) - h / 2, w, h);
        ctx.fillStyle = tokenColor("bear");
        for (const p of b.imb.sell) ctx.fillRect(b.x - right, v.yPos(p) - h / 2, w, h);
      }
    }
    ctx.restore();
  }
}

/** An analysis bar's levels folded onto wider display rows. */
function regroup(bar: FpBar, dstep: number): FpBar {
  const rows = bar.levels.map(
    (l) => [Math.round(l.p / bar.step), l.buy, l.sell] as [number, number, number],
  );
  return aggregateBar(bar.t, [{ bin: bar.step, rows }], dstep);
}

function paintPoc(
  ctx: StudyContext,
  v: PlotView,
  bar: FpBar,
  x: number,
  slot: number,
  pxr: number,
): void {
  if (bar.poc === null) return;
  const half = 0.35 * slot + 2 * pxr;
  ctx.fillStyle = tokenColor("warn");
  ctx.fillRect(x - half, v.yPos(bar.poc.p) - pxr, 2 * half, 2 * pxr);
}

function wick(ctx: StudyContext, v: PlotView, b: FootprintFrame["bars"][number], x: number) {
  ctx.fillStyle = rgba("mid", 0.8);
  const yHi = v.yPos(b.high);
  ctx.fillRect(Math.round(x) - v.pxRatio / 2, yHi, v.pxRatio, v.yPos(b.low) - yHi);
}

function outline(ctx: StudyContext, x: number, y: number, w: number, h: number, width: number) {
  ctx.lineWidth = width;
  ctx.beginPath();
  ctx.rect(x, y, w, h);
  ctx.stroke();
}

function paintCells(
  ctx: StudyContext,
  v: PlotView,
  f: FootprintFrame,
  b: FootprintFrame["bars"][number],
  rowH: number,
  pxr: number,
): void {
  const { bar, x } = b;
  wick(ctx, v, b, x);
  const w = Math.max(3 * pxr, 0.7 * f.slot);
  const cellH = Math.max(pxr, rowH - 0.5 * pxr);
  const maxDelta = f.maxDelta || 1;
  for (const l of bar.levels) {
    const alpha = 0.15 + (0.85 * Math.abs(l.buy - l.sell)) / maxDelta;
    ctx.fillStyle = rgba(l.buy >= l.sell ? "bull" : "bear", alpha);
    ctx.fillRect(x - w / 2, v.yPos(l.p) - cellH / 2, w, cellH);
  }
  ctx.fillStyle = tokenColor("hi");
  ctx.fillRect(x - w / 2 - 3 * pxr, v.yPos(b.open) - pxr / 2, 3 * pxr, pxr);
  ctx.fillRect(x + w / 2, v.yPos(b.close) - pxr / 2, 3 * pxr, pxr);
  if (bar.poc !== null) {
    ctx.strokeStyle = tokenColor("warn");
    outline(ctx, x - w / 2, v.yPos(bar.poc.p) - cellH / 2, w, cellH, pxr);
  }
}

function paintProfile(
  ctx: StudyContext,
  v: PlotView,
  f: FootprintFrame,
  b: FootprintFrame["bars"][number],
  rowH: number,
  pxr: number,
): void {
  const { bar } = b;
  const x = b.x - 0.34 * f.slot;
  wick(ctx, v, b, x);
  const bodyW = Math.min(6 * pxr, Math.max(2 * pxr, 0.1 * f.slot));
  const yo = v.yPos(b.open);
  const yc = v.yPos(b.close);
  ctx.fillStyle = tokenColor(b.close >= b.open ? "bull" : "bear");
  ctx.fillRect(x - bodyW / 2, Math.min(yo, yc), bodyW, Math.max(pxr, Math.abs(yo - yc)));
  const start = x + bodyW / 2 + 2 * pxr;
  const width = Math.max(0, b.x + 0.44 * f.slot - start);
  const numbers = f.view === "numbers" && rowH >= 12 * pxr;
  const alpha = numbers ? 0.22 : 0.75;
  const maxTotal = f.maxTotal || 1;
  const h = Math.max(pxr, rowH - 0.5 * pxr);
  const bear = rgba("bear", alpha);
  const bull = rgba("bull", alpha);
  for (const l of bar.levels) {
    const y = v.yPos(l.p) - h / 2;
    const ws = (l.sell / maxTotal) * width;
    const wb = (l.buy / maxTotal) * width;
    ctx.fillStyle = bear;
    ctx.fillRect(start, y, ws, h);
    ctx.fillStyle = bull;
    ctx.fillRect(start + ws, y, wb, h);
  }
  if (numbers) {
    const mid = start + width / 2;
    for (const l of bar.levels) {
      const y = v.yPos(l.p);
      ctx.fillStyle = tokenColor("mid");
      ctx.textAlign = "right";
      ctx.fillText(fmtQty(l.sell), mid - 6 * pxr, y);
      ctx.textAlign = "left";
      ctx.fillText(fmtQty(l.buy), mid + 6 * pxr, y);
      ctx.fillStyle = tokenColor("low");
      ctx.textAlign = "center";
      ctx.fillText("×", mid, y);
    }
  }
  if (bar.poc !== null) {
    ctx.strokeStyle = tokenColor("warn");
    outline(ctx, start, v.yPos(bar.poc.p) - h / 2, width, h, 1.2 * pxr);
  }
}

export interface FootprintPlugins {
  under: uPlot.Plugin;
  over: uPlot.Plugin;
  owned: () => ((t: number) => boolean) | null;
  bars: () => readonly FpBar[];
  /** What the last frame drew, or null when it drew nothing. */
  frame: () => FootprintFrame | null;
}

/** The footprint's two layers of one chart, sharing one renderer. */
export function footprintPlugins(
  source: FootprintSource,
  env: FootprintEnv = defaultEnv,
): FootprintPlugins {
  const r = new FootprintRenderer(source, env);
  let off: (() => void) | null = null;
  return {
    under: { hooks: { drawClear: (u) => r.prepare(plotViewOf(u)) } },
    over: {
      hooks: {
        init: (u) => {
          off = env.onHistory(() => {
            if (source.enabled()) u.redraw(false, false);
          });
        },
        draw: (u) => r.paint(plotViewOf(u)),
        destroy: () => {
          off?.();
          off = null;
        },
      },
    },
    owned: () => r.ownedBy(),
    bars: () => r.frame?.bars.map((b) => b.bar) ?? [],
    frame: () => r.frame,
  };
}
