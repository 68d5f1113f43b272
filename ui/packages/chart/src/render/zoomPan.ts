// The arithmetic of the chart's zoom and pan: the data extent, the x clamp (5 bars of room
// before the first bar, 200 after the last), wheel steps, zoom about an anchor and the opening
// view. Pure, so the gestures are tested without a canvas.

import type { Column } from "./plotView";

export interface ZoomPanOptions {
  zoomFactor: number;
  minBars: number;
  futureBars: number;
  initialFutureBars: number;
  initialFraction: number;
  maxInitialBars: number;
}

export const DEFAULT_ZOOM_PAN: Readonly<ZoomPanOptions> = Object.freeze({
  zoomFactor: 0.92,
  minBars: 8,
  futureBars: 200,
  initialFutureBars: 20,
  initialFraction: 0.25,
  maxInitialBars: 480,
});

const PAST_BARS = 5;

export interface Extent {
  first: number;
  last: number;
  /** Seconds per bar. */
  spacing: number;
  count: number;
}

export function extentOf(time: Column): Extent | null {
  const count = time.length;
  if (count === 0) return null;
  const first = Number(time[0]);
  const last = Number(time[count - 1]);
  const spacing = count > 1 ? (last - first) / (count - 1) : 60;
  return { first, last, spacing: spacing > 0 ? spacing : 60, count };
}

/** The window kept inside the allowance; one wider than the allowance becomes the allowance. */
export function clampX(
  min: number,
  max: number,
  ext: Extent,
  opts: ZoomPanOptions = DEFAULT_ZOOM_PAN,
): [number, number] {
  const lo = ext.first - PAST_BARS * ext.spacing;
  const hi = ext.last + opts.futureBars * ext.spacing;
  const width = max - min;
  if (width >= hi - lo) return [lo, hi];
  if (min < lo) return [lo, lo + width];
  if (max > hi) return [hi - width, hi];
  return [min, max];
}

/** The wheel's zoom step for the trader's wheel speed. */
export function wheelStep(speed: number, opts: ZoomPanOptions = DEFAULT_ZOOM_PAN): number {
  return Math.min(0.98, Math.max(0.5, 1 - (1 - opts.zoomFactor) * speed));
}

/** The x window scaled by `factor` about `anchor`; null when it would show fewer than the
 *  minimum bars. */
export function zoomX(
  min: number,
  max: number,
  anchor: number,
  factor: number,
  ext: Extent,
  opts: ZoomPanOptions = DEFAULT_ZOOM_PAN,
): [number, number] | null {
  const width = (max - min) * factor;
  if (width / ext.spacing < opts.minBars) return null;
  const nextMin = anchor - (anchor - min) * factor;
  return clampX(nextMin, nextMin + width, ext, opts);
}

/** A y range scaled by `factor` about `anchor`, which keeps its relative height. */
export function zoomY(min: number, max: number, anchor: number, factor: number): [number, number] {
  return [anchor - (anchor - min) * factor, anchor + (max - anchor) * factor];
}

/** The opening x window: the last bars that fit 8 CSS px each (at most 480), and a little room
 *  on the right. */
export function resetX(
  time: Column,
  plotWidthCss: number,
  opts: ZoomPanOptions = DEFAULT_ZOOM_PAN,
): [number, number] | null {
  const ext = extentOf(time);
  if (ext === null || ext.count < 2) return null;
  const fit =
    plotWidthCss > 0 ? Math.round(plotWidthCss / 8) : Math.round(ext.count * opts.initialFraction);
  const visible = Math.max(opts.minBars, Math.min(opts.maxInitialBars, ext.count, fit));
  const firstIdx = Math.max(0, ext.count - visible);
  const room = Math.min(opts.initialFutureBars, Math.max(2, Math.round(visible * 0.12)));
  return [Number(time[firstIdx]), ext.last + room * ext.spacing];
}
