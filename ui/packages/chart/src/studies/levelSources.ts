// Level sources: every overlay that draws horizontal levels registers its lines with the candle
// times they were built from, and one plugin marks those candles on the time axis while the user
// hovers a line, so a trader can see where a level came from.

import type uPlot from "uplot";

import { drawLevelTag } from "./tags";
import type { StudyContext } from "./studyContext";
import type { SourcedLine } from "./types";

export type LineGetter = () => readonly SourcedLine[];

/** Per chart instance, dropped with it. */
const registry = new WeakMap<object, Map<string, LineGetter>>();

export function registerLineSource(chart: object, key: string, getter: LineGetter): void {
  let m = registry.get(chart);
  if (m === undefined) {
    m = new Map();
    registry.set(chart, m);
  }
  m.set(key, getter);
}

export function unregisterLineSource(chart: object, key: string): void {
  registry.get(chart)?.delete(key);
}

export function lineSources(chart: object): SourcedLine[] {
  const out: SourcedLine[] = [];
  for (const get of registry.get(chart)?.values() ?? []) out.push(...get());
  return out;
}

/** An init hook for a plugin's hook list. */
export function lineSourceInit(key: string, getter: LineGetter): (u: uPlot) => void {
  return (u) => registerLineSource(u, key, getter);
}

export const HIT_TOL_PX = 5;

/** The line nearest the cursor within the tolerance; on a tie the later line in the list wins. */
export function hitLine(
  lines: readonly SourcedLine[],
  y: number,
  t: number,
  priceToY: (p: number) => number,
  tol = HIT_TOL_PX,
): SourcedLine | null {
  let best: SourcedLine | null = null;
  let bestD = Infinity;
  for (const l of lines) {
    if ((l.times === undefined || l.times.length === 0) && l.span === undefined) continue;
    if (l.from !== undefined && t < l.from) continue;
    if (l.to !== undefined && t > l.to) continue;
    const d = Math.abs(priceToY(l.price) - y);
    if (d <= tol && d <= bestD) {
      best = l;
      bestD = d;
    }
  }
  return best;
}

const two = (n: number) => String(n).padStart(2, "0");

/** Local time: "14:05" on the same day, "28.10 14:05" in the same year, else "28.10.25 14:05". */
export function fmtSourceTime(t: number, now: number): string {
  const d = new Date(t * 1000);
  const n = new Date(now * 1000);
  const hm = `${two(d.getHours())}:${two(d.getMinutes())}`;
  if (d.toDateString() === n.toDateString()) return hm;
  const dm = `${two(d.getDate())}.${two(d.getMonth() + 1)}`;
  if (d.getFullYear() === n.getFullYear()) return `${dm} ${hm}`;
  return `${dm}.${two(d.getFullYear() % 100)} ${hm}`;
}

export function splitByView(
  times: readonly number[],
  lo: number,
  hi: number,
): { before: number[]; inView: number[]; after: number[] } {
  const sorted = [...new Set(times)].sort((a, b) => a - b);
  return {
    before: sorted.filter((t) => t < lo),
    inView: sorted.filter((t) => t >= lo && t <= hi),
    after: sorted.filter((t) => t > hi),
  };
}

export function hoverTagText(line: SourcedLine, now: number): string {
  if (line.span !== undefined) {
    return `${line.label} · ${fmtSourceTime(line.span[0], now)} – ${fmtSourceTime(line.span[1], now)}`;
  }
  const distinct = [...new Set(line.times ?? [])];
  if (distinct.length === 1) return `${line.label} · ${fmtSourceTime(distinct[0]!, now)}`;
  return `${line.label} · ${distinct.length} bars`;
}

const lineKey = (l: SourcedLine | null): string =>
  l === null ? "" : `${l.label}|${l.price}|${l.from ?? ""}`;

interface Tag {
  x: number;
  text: string;
  align: "center" | "left" | "right";
}

/** The volume band at the bottom of the price pane is not a place to hover levels. */
const VOLUME_FRACTION = 0.15;

export function levelSourcesPlugin(opts: { active: () => boolean }): uPlot.Plugin {
  let cursor: { left: number; top: number } | null = null;
  let drawn = "";

  function hovered(u: uPlot): SourcedLine | null {
    if (cursor === null || !opts.active()) return null;
    const plotH = u.bbox.height / pxRatio();
    if (cursor.top > (1 - VOLUME_FRACTION) * plotH) return null;
    const t = u.posToVal(cursor.left, "x");
    return hitLine(lineSources(u), cursor.top, t, (p) => u.valToPos(p, "y"));
  }

  return {
    hooks: {
      setCursor: (u) => {
        const l = u.cursor.left;
        const t = u.cursor.top;
        cursor = l == null || t == null || l < 0 || t < 0 ? null : { left: l, top: t };
        if (lineKey(hovered(u)) !== drawn) u.redraw(false, false);
      },
      draw: (u) => {
        const line = hovered(u);
        drawn = lineKey(line);
        if (line === null) return;
        paintSource(u, line, cursor!);
      },
    },
  };
}

function pxRatio(): number {
  return typeof devicePixelRatio === "number" && devicePixelRatio > 0 ? devicePixelRatio : 1;
}

function paintSource(u: uPlot, line: SourcedLine, cur: { left: number; top: number }): void {
  const ctx = u.ctx as unknown as StudyContext;
  const px = pxRatio();
  const { left, top, width, height } = u.bbox;
  const right = left + width;
  const bottom = top + height;
  const xOf = (t: number) => u.valToPos(t, "x", true);
  const yLine = u.valToPos(line.price, "y", true);
  const lo = u.scales.x!.min ?? 0;
  const hi = u.scales.x!.max ?? 0;
  const now = Date.now() / 1000;
  const tagY = bottom + 9 * px;
  const tags: Tag[] = [];
  const guide = (x: number) => {
    ctx.save();
    ctx.strokeStyle = `rgba(${line.rgb},0.45)`;
    ctx.lineWidth = px;
    ctx.setLineDash([2 * px, 3 * px]);
    ctx.beginPath();
    ctx.moveTo(x, yLine);
    ctx.lineTo(x, bottom + 3 * px);
    ctx.stroke();
    ctx.setLineDash([]);
    ctx.beginPath();
    ctx.arc(x, yLine, 2.5 * px, 0, Math.PI * 2);
    ctx.fillStyle = `rgba(${line.rgb},0.95)`;
    ctx.fill();
    ctx.restore();
  };
  if (line.span !== undefined) {
    const [s, e] = line.span;
    const x0 = Math.max(left, xOf(Math.max(s, lo)));
    const x1 = Math.min(right, xOf(Math.min(e, hi)));
    if (x1 > x0) {
      ctx.fillStyle = `rgba(${line.rgb},0.14)`;
      ctx.fillRect(x0, bottom - 3 * px, x1 - x0, 3 * px);
    }
    if (s >= lo && s <= hi) guide(xOf(s));
    if (e >= lo && e <= hi) guide(xOf(e));
    if (s >= lo) tags.push({ x: xOf(s), text: fmtSourceTime(s, now), align: "center" });
    if (e <= hi) tags.push({ x: xOf(e), text: fmtSourceTime(e, now), align: "center" });
  } else {
    const { before, inView, after } = splitByView(line.times ?? [], lo, hi);
    for (const t of inView) {
      guide(xOf(t));
      tags.push({ x: xOf(t), text: fmtSourceTime(t, now), align: "center" });
    }
    if (before.length > 0) {
      const count = before.length > 1 ? `${before.length}× ` : "";
      tags.unshift({
        x: left + 4 * px,
        text: `◂ ${count}${fmtSourceTime(before[before.length - 1]!, now)}`,
        align: "left",
      });
    }
    if (after.length > 0) {
      tags.push({ x: right - 4 * px, text: `${fmtSourceTime(after[0]!, now)} ▸`, align: "right" });
    }
  }
  placeAxisTags(ctx, tags, left, right, tagY, line.rgb, px);
  const text = hoverTagText(line, now);
  const cx = cur.left * px;
  ctx.font = `${10 * px}px "JetBrains Mono", monospace`;
  const w = ctx.measureText(text).width + 10 * px;
  const y = yLine - 14 * px;
  if (cx + 14 * px + w > right) {
    drawLevelTag(ctx, cx - 14 * px, y, text, line.rgb, px, { align: "right", fontPx: 10 });
  } else drawLevelTag(ctx, cx + 14 * px, y, text, line.rgb, px, { fontPx: 10 });
}

/** Left to right, clamped into the plot; a tag that would touch the previous one is left out. */
function placeAxisTags(
  ctx: StudyContext,
  tags: Tag[],
  left: number,
  right: number,
  y: number,
  rgb: string,
  px: number,
): void {
  ctx.font = `${10 * px}px "JetBrains Mono", monospace`;
  let prevRight = -Infinity;
  for (const tag of tags) {
    const w = ctx.measureText(tag.text).width + 10 * px;
    let x0 = tag.align === "left" ? tag.x : tag.align === "right" ? tag.x - w : tag.x - w / 2;
    x0 = Math.min(Math.max(x0, left), right - w);
    if (x0 < prevRight + 2 * px) continue;
    drawLevelTag(ctx, x0, y, tag.text, rgb, px, { fontPx: 10 });
    prevRight = x0 + w;
  }
}
