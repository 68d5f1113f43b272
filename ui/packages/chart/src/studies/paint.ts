// Painting one study instance's output onto a pane, and the primitives it is made of. Painting
// never touches the chart's data; nulls and non-finite values are skipped, and only the visible
// bar range [i0, i1] is walked.

import { STUDY_DEFS } from "./registry";
import {
  FILL_EDGE_ALPHA,
  LEVEL_COLOR,
  LEVEL_DASH,
  SIGNAL_DOT_R,
  dashArray,
  defaultPlotStyle,
  fmtValue,
  formatPrice,
  histColor,
  tokenColor,
  withAlpha,
} from "./style";
import type { StudyContext } from "./studyContext";
import { drawLevelTag } from "./tags";
import type { Dash, Signal, StudyInstance, StudyOutput, Values } from "./types";

export interface Frame {
  ctx: StudyContext;
  /** Device pixels per CSS pixel of this canvas (1 for the pre-scaled sub-panes). */
  px: number;
  x: (i: number) => number;
  y: (v: number) => number;
  /** Raw time (Unix s) to canvas x; price pane only. */
  xt?: (t: number) => number;
  i0: number;
  i1: number;
  /** The first bar drawn when only a strip at the right is redrawn (everything left of it is
   *  clipped away); the visible range still starts at i0. */
  from?: number;
  barW: number;
  /** A sub-pane: value tags go inside it against the right edge. */
  gutter?: boolean;
  top: number;
  bottom: number;
  left: number;
  right: number;
}

const finite = (v: number | null | undefined): v is number => v != null && Number.isFinite(v);

const firstBar = (f: Frame): number => Math.max(f.i0, f.from ?? f.i0);

/** Filled shapes keep about one vertex per device pixel: every nth bar when bars are denser. */
export const thinning = (f: Frame): number =>
  f.barW < 1 ? Math.max(1, Math.floor(1 / f.barW)) : 1;

export function drawLine(
  f: Frame,
  values: Values,
  color: string,
  width: number,
  dash: Dash,
  steps = false,
): void {
  if (!steps && f.barW < 1) {
    drawDenseLine(f, values, color, width);
    return;
  }
  const { ctx } = f;
  ctx.save();
  ctx.beginPath();
  let open = false;
  let prevY = 0;
  for (let i = firstBar(f); i <= f.i1; i++) {
    const v = values[i];
    if (!finite(v)) {
      open = false;
      continue;
    }
    const x = f.x(i);
    const y = f.y(v);
    if (!open) ctx.moveTo(x, y);
    else if (steps) {
      ctx.lineTo(x, prevY);
      ctx.lineTo(x, y);
    } else ctx.lineTo(x, y);
    open = true;
    prevY = y;
  }
  ctx.strokeStyle = color;
  ctx.lineWidth = width * f.px;
  ctx.lineJoin = "round";
  ctx.setLineDash(dashArray(dash).map((d) => d * f.px));
  ctx.stroke();
  ctx.setLineDash([]);
  ctx.restore();
}

/** More than one bar per device pixel: each pixel column is filled over the span its bars reach,
 *  joined to the column before, which draws the same picture as the stroked line at a fraction of
 *  the rasterising cost (a stroke of thousands of tiny joined segments is the slow part). Dashes
 *  are invisible at this density and are left out. */
function drawDenseLine(f: Frame, values: Values, color: string, width: number): void {
  const { ctx } = f;
  const w = Math.max(1, width * f.px);
  ctx.beginPath();
  let colX = NaN;
  let lo = 0;
  let hi = 0;
  let last: number | null = null;
  const flush = () => {
    if (Number.isNaN(colX)) return;
    ctx.moveTo(colX, lo - w / 2);
    ctx.lineTo(colX, hi + w / 2);
  };
  for (let i = firstBar(f); i <= f.i1; i++) {
    const v = values[i];
    if (!finite(v)) {
      flush();
      colX = NaN;
      last = null;
      continue;
    }
    const cx = Math.round(f.x(i));
    const y = f.y(v);
    if (cx !== colX) {
      flush();
      colX = cx;
      lo = hi = last ?? y;
    }
    if (y < lo) lo = y;
    if (y > hi) hi = y;
    last = y;
  }
  flush();
  ctx.strokeStyle = color;
  ctx.lineWidth = w;
  ctx.lineCap = "butt";
  ctx.stroke();
}

/** Columns are filled one path per colour, in a fixed order of colours (neighbouring columns
 *  share the antialiased pixel between them, so the order shows there); with more than one bar per
 *  device pixel each pixel column keeps its largest bar. */
export function drawColumns(
  f: Frame,
  values: Values,
  colorOf: (i: number) => string,
  base = 0,
): void {
  const { ctx } = f;
  const w = Math.max(1, f.barW * 0.6);
  const y0 = f.y(base);
  const dense = f.barW < 1;
  const paths = new Map<string, number[]>();
  let colX = NaN;
  let colI = -1;
  const add = (i: number) => {
    const color = colorOf(i);
    let list = paths.get(color);
    if (list === undefined) paths.set(color, (list = []));
    list.push(i);
  };
  for (let i = firstBar(f); i <= f.i1; i++) {
    const v = values[i];
    if (!finite(v)) continue;
    if (!dense) {
      add(i);
      continue;
    }
    const cx = Math.round(f.x(i));
    if (cx !== colX) {
      if (colI >= 0) add(colI);
      colX = cx;
      colI = i;
    } else if (Math.abs(v - base) > Math.abs(values[colI]! - base)) colI = i;
  }
  if (dense && colI >= 0) add(colI);
  for (const color of [...paths.keys()].sort()) {
    const list = paths.get(color)!;
    ctx.beginPath();
    for (const i of list) {
      const y = f.y(values[i]!);
      ctx.rect(f.x(i) - w / 2, Math.min(y, y0), w, Math.max(1, Math.abs(y - y0)));
    }
    ctx.fillStyle = color;
    ctx.fill();
  }
}

/** Each run of finite values is its own closed shape, so runs separated by gaps never join. */
export function drawArea(f: Frame, values: Values, color: string, base: number | null): void {
  const { ctx } = f;
  const step = thinning(f);
  const yBase = base === null ? f.bottom : f.y(base);
  let i = firstBar(f);
  while (i <= f.i1) {
    while (i <= f.i1 && !finite(values[i])) i++;
    if (i > f.i1) break;
    const start = i;
    while (i <= f.i1 && finite(values[i])) i++;
    const end = i - 1;
    // The shape's gradient faces the side its run starts on, also when the run began left of a
    // redrawn strip.
    let runStart = start;
    while (runStart > f.i0 && finite(values[runStart - 1])) runStart--;
    const above = f.y(values[runStart]!) < yBase;
    const grad = ctx.createLinearGradient(0, above ? f.top : f.bottom, 0, yBase);
    grad.addColorStop(0, withAlpha(color, 0.32));
    grad.addColorStop(1, withAlpha(color, 0));
    ctx.beginPath();
    ctx.moveTo(f.x(start), yBase);
    for (let k = start; k <= end; k++) {
      if (k % step === 0 || k === start || k === end) ctx.lineTo(f.x(k), f.y(values[k]!));
    }
    ctx.lineTo(f.x(end), yBase);
    ctx.closePath();
    ctx.fillStyle = grad;
    ctx.fill();
  }
}

export function drawBand(f: Frame, upper: Values, lower: Values, color: string): void {
  const { ctx } = f;
  const step = thinning(f);
  const from = firstBar(f);
  ctx.beginPath();
  let open = false;
  for (let i = from; i <= f.i1; i++) {
    const v = upper[i];
    if (!finite(v)) {
      open = false;
      continue;
    }
    if (open && i % step !== 0 && i !== f.i1) continue;
    if (open) ctx.lineTo(f.x(i), f.y(v));
    else ctx.moveTo(f.x(i), f.y(v));
    open = true;
  }
  for (let i = f.i1; i >= from; i--) {
    const v = lower[i];
    if (finite(v) && (i % step === 0 || i === f.i1 || i === from || !finite(lower[i - 1]))) {
      ctx.lineTo(f.x(i), f.y(v));
    }
  }
  ctx.closePath();
  ctx.fillStyle = bandGradient(f, color);
  ctx.fill();
}

/** Gradient objects are kept per context and set of stops rather than made again each frame. */
const gradients = new WeakMap<object, Map<string, CanvasGradient>>();

/** A vertical gradient from y0 to y1 through `stops` ([offset, colour] pairs). */
function verticalGradient(
  f: Frame,
  y0: number,
  y1: number,
  stops: readonly (readonly [number, string])[],
): CanvasGradient {
  let byKey = gradients.get(f.ctx);
  if (byKey === undefined) gradients.set(f.ctx, (byKey = new Map()));
  const key = `${y0}|${y1}|${stops.map(([o, c]) => `${o}:${c}`).join(",")}`;
  let grad = byKey.get(key);
  if (grad === undefined) {
    grad = f.ctx.createLinearGradient(0, y0, 0, y1);
    for (const [o, c] of stops) grad.addColorStop(o, c);
    // Bounds of old pane heights and scales are not asked for again.
    if (byKey.size > 64) byKey.clear();
    byKey.set(key, grad);
  }
  return grad;
}

function bandGradient(f: Frame, color: string): CanvasGradient {
  const edge = withAlpha(color, FILL_EDGE_ALPHA);
  return verticalGradient(f, f.top, f.bottom, [
    [0, edge],
    [0.5, withAlpha(color, 0)],
    [1, edge],
  ]);
}

export function drawDots(f: Frame, values: Values, color: string, radius: number): void {
  const { ctx } = f;
  ctx.fillStyle = color;
  for (let i = firstBar(f); i <= f.i1; i++) {
    const v = values[i];
    if (!finite(v)) continue;
    ctx.beginPath();
    ctx.arc(f.x(i), f.y(v), radius * f.px, 0, Math.PI * 2);
    ctx.fill();
  }
}

export function drawSignals(
  f: Frame,
  values: Values,
  signals: readonly Signal[],
  bull: string,
  bear: string,
): void {
  const { ctx } = f;
  for (const s of signals) {
    if (s.i < f.i0 || s.i > f.i1) continue;
    const v = values[s.i];
    if (!finite(v)) continue;
    ctx.beginPath();
    ctx.arc(f.x(s.i), f.y(v), SIGNAL_DOT_R * f.px, 0, Math.PI * 2);
    ctx.fillStyle = s.dir === "up" ? bull : bear;
    ctx.fill();
    ctx.strokeStyle = "rgba(0,0,0,0.4)";
    ctx.lineWidth = f.px;
    ctx.stroke();
  }
}

export function drawLevels(f: Frame, levels: readonly number[], zone?: [number, number]): void {
  const { ctx } = f;
  if (zone !== undefined) {
    const ya = f.y(zone[1]);
    const yb = f.y(zone[0]);
    const mid = tokenColor("mid");
    const edge = withAlpha(mid, 0.096);
    ctx.fillStyle = verticalGradient(f, ya, yb, [
      [0, edge],
      [0.5, withAlpha(mid, 0)],
      [1, edge],
    ]);
    ctx.fillRect(f.left, Math.min(ya, yb), f.right - f.left, Math.abs(yb - ya));
  }
  // The dashes are drawn as separate strokes from the left edge: Chromium rasterised the first
  // dashed stroke on a canvas a rounding step apart from later equal ones, which a redrawn strip
  // beside kept pixels showed.
  const [on, off] = LEVEL_DASH.map((d) => d * f.px) as [number, number];
  ctx.beginPath();
  for (const v of levels) {
    const y = f.y(v);
    for (let x = f.left; x < f.right; x += on + off) {
      ctx.moveTo(x, y);
      ctx.lineTo(Math.min(f.right, x + on), y);
    }
  }
  ctx.strokeStyle = LEVEL_COLOR();
  ctx.lineWidth = f.px;
  ctx.lineCap = "butt";
  ctx.stroke();
}

export function drawZeroLine(f: Frame): void {
  const { ctx } = f;
  const y = f.y(0);
  ctx.beginPath();
  ctx.moveTo(f.left, y);
  ctx.lineTo(f.right, y);
  ctx.strokeStyle = withAlpha(tokenColor("mid"), 0.35);
  ctx.lineWidth = f.px;
  ctx.stroke();
}

function hasValues(v: Values | undefined): v is Values {
  return v !== undefined && v.length > 0;
}

/** The newest value at or before i1 within the visible range, for the value tag. */
function tagIndex(values: Values, i0: number, i1: number, optional: boolean): number | null {
  if (optional) return finite(values[i1]) ? i1 : null;
  for (let i = Math.min(i1, values.length - 1); i >= i0; i--) if (finite(values[i])) return i;
  return null;
}

export function paintStudy(f: Frame, instance: StudyInstance, output: StudyOutput): void {
  const def = STUDY_DEFS[instance.type];
  if (def === undefined) return;
  const levels = (instance.levels ?? [])
    .filter((l) => l.visible)
    .map((l) => l.value)
    .sort((a, b) => a - b);
  if (levels.length > 0) {
    drawLevels(
      f,
      levels,
      levels.length >= 2 ? [levels[0]!, levels[levels.length - 1]!] : undefined,
    );
  }
  if (def.zeroLine) drawZeroLine(f);
  const styles = def.plots.map((p) => instance.style?.[p.id] ?? defaultPlotStyle(p));
  def.plots.forEach((plot, k) => {
    const style = styles[k]!;
    const values = output.plots[plot.id];
    if (!style.visible || !hasValues(values)) return;
    const color = tokenColor(style.color);
    if (typeof plot.fillTo === "string") {
      const other = output.plots[plot.fillTo];
      if (hasValues(other)) drawBand(f, values, other, color);
    }
    switch (style.kind) {
      case "columns":
        drawColumns(f, values, (i) =>
          plot.role === "bullbear" ? color : histColor(values[i]!, values[i - 1] ?? null),
        );
        break;
      case "area":
        drawArea(f, values, color, typeof plot.fillTo === "number" ? plot.fillTo : null);
        drawLine(f, values, color, style.width, style.dash);
        break;
      case "dots":
        drawDots(f, values, color, 2);
        break;
      case "steps":
        drawLine(f, values, color, style.width, style.dash, true);
        break;
      default:
        drawLine(f, values, color, style.width, style.dash);
    }
  });
  for (const tag of studyTags(f, instance, output)) {
    drawLevelTag(f.ctx, tagRight(f), tag.y, tag.text, tag.rgb, f.px, { align: "right" });
  }
  const on = output.signals?.filter((s) => instance.alerts?.[s.id] === true) ?? [];
  if (on.length > 0) {
    const byPlot = new Map<string, Signal[]>();
    for (const s of on) byPlot.set(s.plot, [...(byPlot.get(s.plot) ?? []), s]);
    for (const [plot, list] of byPlot) {
      const values = output.plots[plot];
      if (hasValues(values)) drawSignals(f, values, list, tokenColor("bull"), tokenColor("bear"));
    }
  }
}

export interface StudyTag {
  text: string;
  y: number;
  rgb: string;
}

/** Value tags stand against the plot's right edge. */
export const tagRight = (f: Frame): number => f.right - 2 * f.px;

/** The value tags of a study: the newest visible value of each tagged plot. */
export function studyTags(f: Frame, instance: StudyInstance, output: StudyOutput): StudyTag[] {
  const def = STUDY_DEFS[instance.type];
  if (def === undefined || instance.inputs?.labels === false) return [];
  const tags: StudyTag[] = [];
  for (const plot of def.plots) {
    const style = instance.style?.[plot.id] ?? defaultPlotStyle(plot);
    const values = output.plots[plot.id];
    if (!plot.tag || !style.visible || !hasValues(values)) continue;
    const i = tagIndex(values, f.i0, f.i1, plot.optional === true);
    if (i === null) continue;
    const v = values[i]!;
    const y = f.y(v);
    if (y < f.top || y > f.bottom) continue;
    const text = f.gutter ? fmtValue(v) : `${plot.label} ${formatPrice(v)}`;
    tags.push({ text, y, rgb: rgbOfToken(style.color) });
  }
  return tags;
}

/** "r,g,b" of a token's colour, for the tag painter. */
export function rgbOfToken(key: string): string {
  const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})/i.exec(tokenColor(key));
  return m === null
    ? "160,160,160"
    : `${parseInt(m[1]!, 16)},${parseInt(m[2]!, 16)},${parseInt(m[3]!, 16)}`;
}
