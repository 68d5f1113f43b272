// The candle painter of the price pane: five styles, the volume columns at the pane's bottom, and
// the merging of bars when more than 500 are visible. Every body, wick and volume column of one
// colour goes into one path, so a frame costs a handful of fills whatever the bar count.

import { theme } from "../adapter";
import type { Column, PaintContext, PlotView } from "./plotView";

export type CandleStyle = "candles" | "hollow" | "bars" | "heikin" | "line";

export const MAX_VISIBLE_CANDLES = 500;
/** The bottom share of the plot the volume columns take. */
export const VOLUME_PANE_FRACTION = 0.15;

const WICK = "rgba(210,220,236,0.34)";
const VOL_UP = "rgba(44,245,167,0.5)";
const VOL_DOWN = "rgba(255,92,135,0.5)";

export interface CandlePaintOptions {
  style: CandleStyle;
  showVolume: boolean;
  volumeFraction?: number;
  maxVisible?: number;
  /** Bars the footprint paints itself; asked only while no merging is in force. */
  ownedByFootprint?: (time: number) => boolean;
}

type Cols = [Column, Column, Column, Column, Column, Column];

interface Cached {
  key: string;
  src: unknown;
  cols: Cols;
}

/** Merged and Heikin-Ashi columns, kept between paints of one chart. */
export class CandleCache {
  heikin: Cached | null = null;
  merged = new Map<number, Cached>();
}

const num = (v: number | null | undefined): number | null =>
  v === null || v === undefined || !Number.isFinite(v) ? null : v;

/** Heikin-Ashi open, high, low and close; a missing bar stays missing and keeps the chain. */
export function heikinAshi(
  open: Column,
  high: Column,
  low: Column,
  close: Column,
): [(number | null)[], (number | null)[], (number | null)[], (number | null)[]] {
  const n = close.length;
  const o: (number | null)[] = new Array(n).fill(null);
  const h: (number | null)[] = new Array(n).fill(null);
  const l: (number | null)[] = new Array(n).fill(null);
  const c: (number | null)[] = new Array(n).fill(null);
  let prevO: number | null = null;
  let prevC: number | null = null;
  for (let i = 0; i < n; i++) {
    const oi = num(open[i]);
    const hi = num(high[i]);
    const li = num(low[i]);
    const ci = num(close[i]);
    if (oi === null || hi === null || li === null || ci === null) continue;
    const hc = (oi + hi + li + ci) / 4;
    const ho: number = prevO === null || prevC === null ? (oi + ci) / 2 : (prevO + prevC) / 2;
    o[i] = ho;
    c[i] = hc;
    h[i] = Math.max(hi, ho, hc);
    l[i] = Math.min(li, ho, hc);
    prevO = ho;
    prevC = hc;
  }
  return [o, h, l, c];
}

function sig(time: Column): string {
  return `${time.length}|${time[time.length - 1] ?? ""}`;
}

/** The whole series merged in consecutive groups of `bucket` bars counted from the first. */
function mergeColumns(cols: Cols, bucket: number): Cols {
  const [t, o, h, l, c, v] = cols;
  const n = t.length;
  const groups = Math.ceil(n / bucket);
  const mt: (number | null)[] = new Array(groups);
  const mo: (number | null)[] = new Array(groups).fill(null);
  const mh: (number | null)[] = new Array(groups).fill(null);
  const ml: (number | null)[] = new Array(groups).fill(null);
  const mc: (number | null)[] = new Array(groups).fill(null);
  const mv: (number | null)[] = new Array(groups).fill(null);
  for (let g = 0; g < groups; g++) {
    const start = g * bucket;
    const end = Math.min(n, start + bucket);
    mt[g] = num(t[start + Math.floor((end - start - 1) / 2)]);
    let open: number | null = null;
    let close: number | null = null;
    let high = -Infinity;
    let low = Infinity;
    let vol = 0;
    let valid = false;
    for (let i = start; i < end; i++) {
      const oi = num(o[i]);
      const ci = num(c[i]);
      if (oi === null || ci === null) continue;
      valid = true;
      if (open === null) open = oi;
      close = ci;
      high = Math.max(high, num(h[i]) ?? Math.max(oi, ci));
      low = Math.min(low, num(l[i]) ?? Math.min(oi, ci));
      vol += num(v[i]) ?? 0;
    }
    if (!valid) continue;
    mo[g] = open;
    mc[g] = close;
    mh[g] = high;
    ml[g] = low;
    mv[g] = vol;
  }
  return [mt, mo, mh, ml, mc, mv];
}

/** The first index whose time is at or after `t` (or, with `after`, past it); times ascend. */
function lowerBound(time: Column, t: number, after = false): number {
  let lo = 0;
  let hi = time.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    const v = num(time[mid]) ?? -Infinity;
    if (v < t || (after && v === t)) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** The bars the painter considers between two times: one beyond each edge, so bars cut by the
 *  edge still paint; `last` < `first` when none. */
export function visibleBars(
  time: Column,
  xMin: number,
  xMax: number,
): { first: number; last: number } {
  return {
    first: Math.max(0, lowerBound(time, xMin) - 1),
    last: Math.min(time.length - 1, lowerBound(time, xMax, true)),
  };
}

const clampY = (y: number, view: PlotView) =>
  Math.min(view.top + view.height, Math.max(view.top, Math.round(y)));

/** Paints the bars of the visible range; answers the number of bars painted. */
export function paintCandles(view: PlotView, opts: CandlePaintOptions, cache: CandleCache): number {
  const raw = view.columns as Cols;
  const time = raw[0];
  const n = time.length;
  if (n === 0 || view.width <= 0 || view.height <= 0) return 0;
  const maxVisible = opts.maxVisible ?? 500;

  let cols: Cols = raw;
  if (opts.style === "heikin") {
    const key = sig(time);
    if (cache.heikin === null || cache.heikin.src !== time || cache.heikin.key !== key) {
      const [o, h, l, c] = heikinAshi(raw[1], raw[2], raw[3], raw[4]);
      cache.heikin = { key, src: time, cols: [time, o, h, l, c, raw[5]] };
      cache.merged.clear();
    }
    cols = cache.heikin.cols;
  }

  const { first, last } = visibleBars(time, view.xMin, view.xMax);
  if (last < first) return 0;
  const visible = last - first + 1;
  let bucket = 1;
  let from = first;
  let to = last;
  if (visible > maxVisible) {
    bucket = Math.ceil(visible / maxVisible);
    const key = `${sig(time)}|${opts.style === "heikin" ? "ha" : "raw"}`;
    let hit = cache.merged.get(bucket);
    if (hit === undefined || hit.src !== cols[4] || hit.key !== key) {
      hit = { key, src: cols[4], cols: mergeColumns(cols, bucket) };
      cache.merged.set(bucket, hit);
    }
    cols = hit.cols;
    from = Math.floor(first / bucket);
    to = Math.min(cols[0].length - 1, Math.ceil(last / bucket));
  }

  const [t, o, h, l, c, v] = cols;
  const t0 = num(time[0]) ?? 0;
  const spacing = n > 1 ? (((num(time[n - 1]) ?? t0) - t0) / (n - 1)) * bucket : 1;
  let colW = Math.abs(view.xPos(t0 + spacing) - view.xPos(t0));
  if (!(colW > 0)) colW = view.width / 50;
  const bodyW = Math.max(1, 0.7 * colW);
  const px = 1;

  const ctx = view.ctx;
  ctx.save();
  ctx.beginPath();
  ctx.rect(view.left, view.top, view.width, view.height + 2);
  ctx.clip();

  const bull = theme.bull ?? "#2CF5A7";
  const bear = theme.bear ?? "#FF5C87";
  const style = opts.style;
  const owned = bucket === 1 ? opts.ownedByFootprint : undefined;

  const bullBody = new PathBatch();
  const bearBody = new PathBatch();
  const bullLine = new PathBatch();
  const bearLine = new PathBatch();
  const wicks = new PathBatch();
  const line = new PathBatch();
  const volUp = new PathBatch();
  const volDown = new PathBatch();

  let painted = 0;
  let prevClose: number | null = null;
  let maxVol = 0;
  const volBars: { x: number; vol: number; up: boolean }[] = [];
  let lineStarted = false;

  for (let i = from; i <= to; i++) {
    const ti = num(t[i]);
    const oi = num(o[i]);
    const ci = num(c[i]);
    if (ti === null || oi === null || ci === null || oi <= 0 || ci <= 0) continue;
    let hi = num(h[i]);
    let li = num(l[i]);
    if (hi === null || hi <= 0) hi = Math.max(oi, ci);
    if (li === null || li <= 0) li = Math.min(oi, ci);
    // A broken row: a high under the body, a low over it, or a high more than 3 × the low.
    if (hi < Math.max(oi, ci) || li > Math.min(oi, ci) || hi > 3 * li) continue;
    painted++;
    const x = Math.round(view.xPos(ti));
    const up = ci >= oi;
    const vol = num(v[i]) ?? 0;
    if (vol > maxVol) maxVol = vol;
    volBars.push({ x, vol, up });
    if (owned?.(ti)) {
      prevClose = ci;
      continue;
    }
    if (style === "line") {
      const y = view.yPos(ci);
      if (lineStarted) line.lineTo(x, y);
      else line.moveTo(x, y);
      lineStarted = true;
      continue;
    }
    const yH = clampY(view.yPos(hi), view);
    const yL = clampY(view.yPos(li), view);
    const yO = clampY(view.yPos(oi), view);
    const yC = clampY(view.yPos(ci), view);
    const top = Math.min(yO, yC);
    const bottom = Math.max(yO, yC);
    if (style === "bars") {
      const tick = Math.max(2, 0.9 * (bodyW / 2));
      const target = up ? bullLine : bearLine;
      target.moveTo(x + 0.5, yH);
      target.lineTo(x + 0.5, yL);
      target.moveTo(x + 0.5 - tick, yO);
      target.lineTo(x + 0.5, yO);
      target.moveTo(x + 0.5, yC);
      target.lineTo(x + 0.5 + tick, yC);
      continue;
    }
    wicks.moveTo(x + 0.5, yH);
    wicks.lineTo(x + 0.5, top);
    wicks.moveTo(x + 0.5, bottom);
    wicks.lineTo(x + 0.5, yL);
    const bx = Math.round(x + 0.5 - bodyW / 2);
    const bh = Math.max(1, bottom - top);
    if (style === "hollow") {
      const rising = ci >= (prevClose ?? oi);
      if (ci < oi) (rising ? bullBody : bearBody).rect(bx, top, bodyW, bh);
      else (rising ? bullLine : bearLine).rect(bx + 0.5, top + 0.5, bodyW - 1, bh - 1);
    } else {
      (up ? bullBody : bearBody).rect(bx, top, bodyW, bh);
    }
    prevClose = ci;
  }

  if (style === "line") {
    line.stroke(ctx, theme.acc ?? bull, Math.max(1, 1.5 * view.pxRatio), "round");
  } else if (style === "bars") {
    const w = Math.max(1, 1.4 * view.pxRatio);
    bullLine.stroke(ctx, bull, w, "miter", "butt");
    bearLine.stroke(ctx, bear, w, "miter", "butt");
  } else {
    wicks.stroke(ctx, WICK, px);
    bullBody.fill(ctx, bull);
    bearBody.fill(ctx, bear);
    bullLine.stroke(ctx, bull, px);
    bearLine.stroke(ctx, bear, px);
  }

  if (opts.showVolume && maxVol > 0) {
    const pane = view.height * (opts.volumeFraction ?? VOLUME_PANE_FRACTION);
    const base = view.top + view.height;
    for (const b of volBars) {
      const hgt = (b.vol / maxVol) * pane;
      if (hgt <= 0) continue;
      (b.up ? volUp : volDown).rect(Math.round(b.x + 0.5 - bodyW / 2), base - hgt, bodyW, hgt);
    }
    volUp.fill(ctx, VOL_UP);
    volDown.fill(ctx, VOL_DOWN);
  }
  ctx.restore();
  return painted;
}

/** Shapes of one colour, drawn as one path. */
class PathBatch {
  private ops: number[] = [];
  rect(x: number, y: number, w: number, h: number): void {
    this.ops.push(0, x, y, w, h);
  }
  moveTo(x: number, y: number): void {
    this.ops.push(1, x, y);
  }
  lineTo(x: number, y: number): void {
    this.ops.push(2, x, y);
  }
  private trace(ctx: PaintContext): boolean {
    const ops = this.ops;
    if (ops.length === 0) return false;
    ctx.beginPath();
    for (let i = 0; i < ops.length;) {
      const op = ops[i]!;
      if (op === 0) {
        ctx.rect(ops[i + 1]!, ops[i + 2]!, ops[i + 3]!, ops[i + 4]!);
        i += 5;
      } else {
        if (op === 1) ctx.moveTo(ops[i + 1]!, ops[i + 2]!);
        else ctx.lineTo(ops[i + 1]!, ops[i + 2]!);
        i += 3;
      }
    }
    return true;
  }
  fill(ctx: PaintContext, color: string): void {
    if (!this.trace(ctx)) return;
    ctx.fillStyle = color;
    ctx.fill();
  }
  stroke(
    ctx: PaintContext,
    color: string,
    width: number,
    join: CanvasLineJoin = "miter",
    cap: CanvasLineCap = "butt",
  ): void {
    if (!this.trace(ctx)) return;
    ctx.strokeStyle = color;
    ctx.lineWidth = width;
    ctx.lineJoin = join;
    ctx.lineCap = cap;
    ctx.stroke();
  }
}
