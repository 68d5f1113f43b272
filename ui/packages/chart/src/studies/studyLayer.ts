// Painting a pane's studies through a layer that is kept between frames. On a live chart with
// bars denser than pixels nearly every frame differs from the one before only in the forming bar,
// yet rasterising thousands of path points per plot (and a band's gradient under them) every frame
// cost several times the rest of the frame. So with dense bars the studies are drawn onto a layer
// of their own, which is then copied onto the canvas. While everything that places and colours
// the bars left of a strip at the right edge (the newest bars and the value tags) is unchanged,
// the layer keeps its pixels there and each frame redraws only the strip, clipped to it at whole
// device pixels, from the same shapes a full drawing makes. A full drawing goes through the same
// layer, so both give the same pixels.

import type { StudyContext } from "./studyContext";
import { paintStudy, studyTags, tagRight, thinning, type Frame } from "./paint";
import { STUDY_DEFS } from "./registry";
import { defaultPlotStyle, tokenColor } from "./style";
import { levelTagWidth } from "./tags";
import type { StudyInstance, StudyOutput, Values } from "./types";

/** A study to paint: its computed output, or a painter of something that changes with every
 *  frame (the big prints), which is drawn straight onto the canvas each time. */
export type PaneStudy =
  | { instance: StudyInstance; output: StudyOutput }
  | { instance: StudyInstance; paint: (f: Frame) => void };

/** A rectangle in device pixels. */
export interface DeviceRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** How far a plot's drawing reaches beyond its bars' points (line width, dots, joins), in CSS px. */
const REACH = 12;

interface Layer {
  canvas: HTMLCanvasElement;
  ctx: CanvasRenderingContext2D;
  key: string;
  /** The bars' x and the plots' values over the bars the kept part was drawn from. */
  kept: Float64Array[];
}

const layers = new WeakMap<object, Layer>();

interface Strip {
  /** Device x where the strip starts. */
  xc: number;
  /** The first bar the strip's drawing needs. */
  from: number;
  /** The bars [compareFrom, compareTo] place everything left of the strip. */
  compareFrom: number;
  compareTo: number;
  /** The series those bars are compared in: x first, then every plot. */
  series: ArrayLike<number | null | undefined>[];
  key: string;
}

const isOutput = (s: PaneStudy): s is { instance: StudyInstance; output: StudyOutput } =>
  "output" in s;

function paintAll(f: Frame, studies: readonly PaneStudy[]): void {
  for (const s of studies) {
    if (isOutput(s)) paintStudy(f, s.instance, s.output);
    else s.paint(f);
  }
}

/** A layer needs a real canvas of the pages' engine. */
function canLayer(ctx: StudyContext): ctx is StudyContext & CanvasRenderingContext2D {
  return (
    typeof document !== "undefined" &&
    typeof HTMLCanvasElement === "function" &&
    (ctx as { canvas?: unknown }).canvas instanceof HTMLCanvasElement &&
    typeof (ctx as { getTransform?: unknown }).getTransform === "function"
  );
}

/** Paints `studies` in order onto f's canvas; `region` is what the canvas shows of them. */
export function paintStudies(f: Frame, studies: readonly PaneStudy[], region: DeviceRect): void {
  const target = f.ctx;
  if (f.barW >= 1 || region.w <= 0 || region.h <= 0 || !canLayer(target)) {
    layers.delete(target);
    paintAll(f, studies);
    return;
  }
  const m = target.getTransform();
  const strip = planStrip(f, studies, m, region);
  const layer = strip === null ? null : layerFor(target, region);
  if (strip === null || layer === null) {
    layers.delete(target);
    paintAll(f, studies);
    return;
  }
  const lc = layer.ctx;
  const reuse = layer.key === strip.key && sameSeries(layer.kept, strip);
  const frame: Frame = { ...f, ctx: lc as unknown as StudyContext };
  const x = strip.xc - region.x;
  // Drawn in two parts on either side of the strip's edge, also when nothing is kept: the
  // rasteriser's antialiasing depends on the whole path it is given, so the strip is always drawn
  // from the same shorter paths.
  if (!reuse) drawClipped(lc, m, region, 0, x, () => paintAll(frame, studies));
  drawClipped(lc, m, region, x, region.w, () => paintAll({ ...frame, from: strip.from }, studies));
  if (!reuse) {
    layer.key = strip.key;
    layer.kept = strip.series.map((s) => copyRange(s, strip.compareFrom, strip.compareTo));
  }
  target.save();
  target.setTransform(1, 0, 0, 1, 0, 0);
  target.drawImage(layer.canvas, region.x, region.y);
  target.restore();
}

/** Clears the layer's columns [x0, x1) and draws into them alone. */
function drawClipped(
  lc: CanvasRenderingContext2D,
  m: DOMMatrix,
  region: DeviceRect,
  x0: number,
  x1: number,
  draw: () => void,
): void {
  if (x1 <= x0) return;
  lc.save();
  lc.setTransform(1, 0, 0, 1, 0, 0);
  lc.clearRect(x0, 0, x1 - x0, region.h);
  lc.beginPath();
  lc.rect(x0, 0, x1 - x0, region.h);
  lc.clip();
  lc.setTransform(m.a, m.b, m.c, m.d, m.e - region.x, m.f - region.y);
  draw();
  lc.restore();
}

function layerFor(target: CanvasRenderingContext2D, region: DeviceRect): Layer | null {
  const old = layers.get(target);
  if (old !== undefined && old.canvas.width === region.w && old.canvas.height === region.h) {
    return old;
  }
  const canvas = document.createElement("canvas");
  canvas.width = region.w;
  canvas.height = region.h;
  const ctx = canvas.getContext("2d");
  if (ctx === null) return null;
  const layer: Layer = { canvas, ctx, key: "", kept: [] };
  layers.set(target, layer);
  return layer;
}

/**
 * Where the redrawn strip starts and what the part left of it depends on; null when the studies
 * cannot be redrawn in a strip alone with the same pixels as a full drawing: something changing
 * with every frame, a dashed stepped line (its dashes run from its first bar), or a band with a
 * gap inside the strip (its outline joins across the gap).
 */
function planStrip(
  f: Frame,
  studies: readonly PaneStudy[],
  m: DOMMatrix,
  region: DeviceRect,
): Strip | null {
  const reach = REACH * f.px;
  let tagsLeft = Infinity;
  const series: Values[] = [];
  const bands: Values[] = [];
  const styles: string[] = [];
  for (const s of studies) {
    if (!isOutput(s)) return null;
    const def = STUDY_DEFS[s.instance.type];
    if (def === undefined) continue;
    for (const plot of def.plots) {
      const style = s.instance.style?.[plot.id] ?? defaultPlotStyle(plot);
      const values = s.output.plots[plot.id];
      if (!style.visible || values === undefined) continue;
      if (style.kind === "steps" && style.dash !== "solid") return null;
      series.push(values);
      styles.push(tokenColor(style.color));
      if (typeof plot.fillTo === "string") {
        const other = s.output.plots[plot.fillTo];
        if (other !== undefined) bands.push(values, other);
      }
    }
    for (const tag of studyTags(f, s.instance, s.output)) {
      tagsLeft = Math.min(tagsLeft, tagRight(f) - levelTagWidth(f.ctx, tag.text, f.px));
    }
  }
  // The strip holds the pixel column of the newest visible bar with room for its drawing, and
  // every value tag.
  const col = Math.round(f.x(f.i1));
  let s = f.i1;
  while (s > f.i0 && Math.round(f.x(s - 1)) === col) s--;
  const xcUser = Math.min(f.x(s) - reach, tagsLeft - f.px);
  const xc = Math.min(region.x + region.w, Math.max(region.x, Math.floor(m.a * xcUser + m.e)));
  const xcBack = (xc - m.e) / m.a;
  // A filled shape keeps every nth bar as a vertex, so the strip's drawing starts on one.
  const step = thinning(f);
  let from = s;
  while (from > f.i0 && f.x(from) >= xcBack - reach) from--;
  from = Math.max(f.i0, from - (from % step));
  for (const band of bands) {
    for (let i = from; i <= f.i1; i++) {
      const v = band[i];
      if (v == null || !Number.isFinite(v)) return null;
    }
  }
  let compareTo = from;
  while (compareTo < f.i1 && f.x(compareTo + 1) < xcBack + reach) compareTo++;
  const compareFrom = Math.max(0, f.i0 - 1);
  const xs: number[] = new Array<number>(compareTo + 1);
  for (let i = compareFrom; i <= compareTo; i++) xs[i] = f.x(i);
  const signals = studies.map((st) =>
    isOutput(st)
      ? (st.output.signals ?? [])
          .filter((g) => g.i <= compareTo && st.instance.alerts?.[g.id] === true)
          .map((g) => `${g.plot}:${g.i}:${g.dir}`)
          .join(",")
      : "",
  );
  const key = [
    region.x,
    region.y,
    region.w,
    region.h,
    m.a,
    m.d,
    m.e,
    m.f,
    f.px,
    f.barW,
    f.top,
    f.bottom,
    f.left,
    f.right,
    f.gutter === true,
    f.y(0),
    f.y(1),
    f.y(1000),
    f.i0,
    compareTo,
    xc,
    tokenColor("bull"),
    tokenColor("bear"),
    tokenColor("mid"),
    styles.join(","),
    JSON.stringify(studies.map((st) => st.instance)),
    signals.join(";"),
  ].join("|");
  return { xc, from, compareFrom, compareTo, series: [xs, ...series], key };
}

function copyRange(
  src: ArrayLike<number | null | undefined>,
  from: number,
  to: number,
): Float64Array {
  const out = new Float64Array(Math.max(0, to - from + 1));
  for (let i = from; i <= to; i++) out[i - from] = src[i] ?? NaN;
  return out;
}

function sameSeries(kept: readonly Float64Array[], strip: Strip): boolean {
  if (kept.length !== strip.series.length) return false;
  for (let k = 0; k < kept.length; k++) {
    const a = kept[k]!;
    const src = strip.series[k]!;
    if (a.length !== strip.compareTo - strip.compareFrom + 1) return false;
    for (let j = 0; j < a.length; j++) {
      const v = src[strip.compareFrom + j] ?? NaN;
      // NaN stands for a missing value on both sides.
      if (v !== a[j] && !(Number.isNaN(v) && Number.isNaN(a[j]!))) return false;
    }
  }
  return true;
}
