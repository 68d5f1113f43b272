// What the trainer chart does without the chart library: the columns with the hidden
// future left empty, the price range and axis text, the zone drag rule, and the overlay painter
// (zone, cursor, entry, stop and target).

import type { PaintContext, PlotView } from "@halvern/chart";
import type { Candle } from "../../market/candles/klines";

export interface Zone {
  start: number;
  end: number;
}

export interface Markers {
  entry: number | null;
  sl: number | null;
  tp: number | null;
}

export type ChartMode = "select" | "replay";

export type Columns = [number[], ...(number | null)[][]];

/** Time, open, high, low, close and volume; every bar's time is given, the values of bars after
 *  `shownUpTo` are empty, so the future takes its place on the axis without being seen. */
export function replayColumns(candles: readonly Candle[], shownUpTo: number): Columns {
  const n = candles.length;
  const cols: Columns = [new Array<number>(n), [], [], [], [], []];
  for (let c = 1; c < 6; c++) cols[c] = new Array<number | null>(n).fill(null);
  for (let i = 0; i < n; i++) {
    const bar = candles[i] as Candle;
    cols[0][i] = bar.time;
    if (i > shownUpTo) continue;
    cols[1]![i] = bar.open;
    cols[2]![i] = bar.high;
    cols[3]![i] = bar.low;
    cols[4]![i] = bar.close;
    cols[5]![i] = bar.volume;
  }
  return cols;
}

/** The shown highs and lows with 8 % of their span added on each side (1 for a flat span);
 *  [0, 1] with nothing shown. */
export function priceRange(
  high: readonly (number | null)[],
  low: readonly (number | null)[],
): [number, number] {
  let lo = Infinity;
  let hi = -Infinity;
  for (let i = 0; i < high.length; i++) {
    const h = high[i];
    const l = low[i];
    if (h !== null && h !== undefined && h > hi) hi = h;
    if (l !== null && l !== undefined && l < lo) lo = l;
  }
  if (!(hi >= lo)) return [0, 1];
  const pad = hi === lo ? 1 : (hi - lo) * 0.08;
  return [lo - pad, hi + pad];
}

/** The price axis text: 2 decimals from 1000, 3 from 1, 5 from 0.01, else 7. */
export function axisPrice(v: number): string {
  const a = Math.abs(v);
  const d = a >= 1000 ? 2 : a >= 1 ? 3 : a >= 0.01 ? 5 : 7;
  return v.toFixed(d);
}

/** The zone while dragging from bar `anchor` to bar `at`: the two in order once they are 2 or
 *  more bars apart, else the zone as it was. */
export function dragZone(zone: Zone, anchor: number, at: number): Zone {
  if (Math.abs(at - anchor) < 2) return zone;
  return { start: Math.min(anchor, at), end: Math.max(anchor, at) };
}

const ZONE_RGB = "122,162,247";

export interface OverlayContext extends PaintContext {
  setLineDash(segments: number[]): void;
}

export interface OverlayColors {
  acc: string;
  hi: string;
  bull: string;
  bear: string;
}

function vline(ctx: OverlayContext, x: number, view: PlotView): void {
  ctx.beginPath();
  ctx.moveTo(x, view.top);
  ctx.lineTo(x, view.top + view.height);
  ctx.stroke();
}

/** Under the candles: the zone shaded between its bars' times, with dashed edges. */
export function paintZone(view: PlotView, times: readonly number[], zone: Zone): void {
  const t0 = times[zone.start];
  const t1 = times[zone.end];
  if (t0 === undefined || t1 === undefined) return;
  const ctx = view.ctx as OverlayContext;
  const x0 = view.xPos(t0);
  const x1 = view.xPos(t1);
  ctx.save();
  ctx.fillStyle = `rgba(${ZONE_RGB},0.07)`;
  ctx.fillRect(x0, view.top, x1 - x0, view.height);
  ctx.strokeStyle = `rgba(${ZONE_RGB},0.4)`;
  ctx.lineWidth = view.pxRatio;
  ctx.setLineDash([3 * view.pxRatio, 3 * view.pxRatio]);
  vline(ctx, x0, view);
  vline(ctx, x1, view);
  ctx.restore();
}

/** Over the candles: the cursor bar's line in replay mode, then the entry, stop and target
 *  lines, each only when it is a finite price inside the shown range. */
export function paintMarkers(
  view: PlotView,
  times: readonly number[],
  cursor: number | null,
  markers: Markers,
  colors: OverlayColors,
): void {
  const ctx = view.ctx as OverlayContext;
  const r = view.pxRatio;
  ctx.save();
  ctx.lineWidth = r;
  const t = cursor === null ? undefined : times[cursor];
  if (t !== undefined) {
    ctx.strokeStyle = colors.acc;
    ctx.setLineDash([]);
    vline(ctx, view.xPos(t), view);
  }
  const lines: [number | null, string, number[]][] = [
    [markers.entry, colors.hi, []],
    [markers.sl, colors.bear, [5 * r, 3 * r]],
    [markers.tp, colors.bull, [5 * r, 3 * r]],
  ];
  for (const [price, color, dash] of lines) {
    if (price === null || !Number.isFinite(price) || price < view.yMin || price > view.yMax) {
      continue;
    }
    const y = Math.round(view.yPos(price)) + 0.5;
    ctx.strokeStyle = color;
    ctx.setLineDash(dash);
    ctx.beginPath();
    ctx.moveTo(view.left, y);
    ctx.lineTo(view.left + view.width, y);
    ctx.stroke();
  }
  ctx.restore();
}
