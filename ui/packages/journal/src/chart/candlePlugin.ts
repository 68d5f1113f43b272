// The journal chart's own candle and volume drawing, on the chart library's draw hook: only the
// visible bars, merged into at most `maxVisibleCandles` bodies, one path per colour group.

import type uPlot from "uplot";
import { theme } from "@halvern/tokens";
import { mergeBars, type Columns } from "./chartMath";

export const VOLUME_PANE_FRACTION = 0.15;

export interface CandleOptions {
  candleType?: "solid" | "hollow";
  volumePaneHeight?: number;
  maxVisibleCandles?: number;
}

/** What the painter needs of the plot, in device pixels. */
export interface PlotView {
  ctx: CanvasRenderingContext2D;
  left: number;
  top: number;
  width: number;
  height: number;
  pxRatio: number;
  xMin: number;
  xMax: number;
  x: (t: number) => number;
  y: (price: number) => number;
}

/** The first index whose time is at least `t`. */
function lowerBound(a: Float64Array, t: number): number {
  let lo = 0;
  let hi = a.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if ((a[mid] as number) < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export function paintCandles(
  view: PlotView,
  cols: Columns,
  opts: Required<CandleOptions>,
  colors: { bull: string; bear: string; wick: string } = {
    bull: theme.bull,
    bear: theme.bear,
    wick: theme.hi,
  },
): number {
  const ts = cols[0];
  if (ts.length === 0) return 0;
  const from = Math.max(0, lowerBound(ts, view.xMin) - 1);
  const to = Math.min(ts.length - 1, lowerBound(ts, view.xMax) + 1);
  if (to < from) return 0;
  const visible = to - from + 1;
  const size = Math.max(1, Math.ceil(visible / opts.maxVisibleCandles));
  const bars = mergeBars(cols, from, to, size);
  const step = ts.length > 1 ? ((ts[1] as number) - (ts[0] as number)) * size : 60;
  const barPx = Math.abs(view.x(view.xMin + step) - view.x(view.xMin));
  const body = Math.max(view.pxRatio, 0.7 * barPx);
  const { ctx } = view;
  ctx.save();
  ctx.beginPath();
  ctx.rect(view.left, view.top, view.width, view.height);
  ctx.clip();

  const up = new Path2D();
  const down = new Path2D();
  const wicks = new Path2D();
  for (let i = 0; i < bars.t.length; i++) {
    const x = view.x(bars.t[i] as number);
    const o = view.y(bars.o[i] as number);
    const c = view.y(bars.cl[i] as number);
    wicks.moveTo(Math.round(x) + 0.5, view.y(bars.h[i] as number));
    wicks.lineTo(Math.round(x) + 0.5, view.y(bars.l[i] as number));
    const top = Math.min(o, c);
    const h = Math.max(1, Math.abs(o - c));
    ((bars.cl[i] as number) >= (bars.o[i] as number) ? up : down).rect(x - body / 2, top, body, h);
  }
  ctx.globalAlpha = 0.34;
  ctx.strokeStyle = colors.wick;
  ctx.lineWidth = view.pxRatio;
  ctx.stroke(wicks);
  ctx.globalAlpha = 1;
  if (opts.candleType === "hollow") {
    ctx.strokeStyle = colors.bull;
    ctx.stroke(up);
  } else {
    ctx.fillStyle = colors.bull;
    ctx.fill(up);
  }
  ctx.fillStyle = colors.bear;
  ctx.fill(down);

  // Volume in the bottom of the plot, against the largest visible bar.
  const paneH = view.height * opts.volumePaneHeight;
  const largest = Math.max(0, ...bars.v);
  if (largest > 0) {
    const vUp = new Path2D();
    const vDown = new Path2D();
    const base = view.top + view.height;
    for (let i = 0; i < bars.t.length; i++) {
      const h = ((bars.v[i] as number) / largest) * paneH;
      const x = view.x(bars.t[i] as number);
      ((bars.cl[i] as number) >= (bars.o[i] as number) ? vUp : vDown).rect(
        x - body / 2,
        base - h,
        body,
        h,
      );
    }
    ctx.globalAlpha = 0.5;
    ctx.fillStyle = colors.bull;
    ctx.fill(vUp);
    ctx.fillStyle = colors.bear;
    ctx.fill(vDown);
    ctx.globalAlpha = 1;
  }
  ctx.restore();
  return bars.t.length;
}

export function viewOf(u: uPlot): PlotView {
  const pxRatio = u.ctx.canvas.width / Math.max(1, u.width) || 1;
  return {
    ctx: u.ctx,
    left: u.bbox.left,
    top: u.bbox.top,
    width: u.bbox.width,
    height: u.bbox.height,
    pxRatio,
    xMin: u.scales.x?.min ?? 0,
    xMax: u.scales.x?.max ?? 0,
    x: (t) => u.valToPos(t, "x", true),
    y: (p) => u.valToPos(p, "y", true),
  };
}

export function candlePlugin(options: CandleOptions = {}): uPlot.Plugin {
  const opts: Required<CandleOptions> = {
    candleType: options.candleType ?? "solid",
    volumePaneHeight: options.volumePaneHeight ?? VOLUME_PANE_FRACTION,
    maxVisibleCandles: options.maxVisibleCandles ?? 500,
  };
  return {
    hooks: {
      draw: (u) => {
        paintCandles(viewOf(u), u.data as unknown as Columns, opts);
      },
    },
  };
}
