// The price/time grid under everything, and the shared axis colours and time-axis labels.

import { theme, rgbOf } from "../adapter";
import { gridPrices, type ChartLook } from "./look";
import type { PlotView } from "./plotView";

/** Horizontal lines at the grid prices of the y range and, with `gridTime`, vertical lines at
 *  the time axis's own label positions. */
export function paintGrid(
  view: PlotView,
  look: ChartLook,
  timeSplits: readonly number[] = [],
): void {
  const prices = gridPrices(view.yMin, view.yMax, look);
  const times = look.gridTime ? timeSplits : [];
  if (prices.length === 0 && times.length === 0) return;
  const ctx = view.ctx;
  ctx.save();
  ctx.beginPath();
  ctx.rect(view.left, view.top, view.width, view.height);
  ctx.clip();
  ctx.beginPath();
  for (const p of prices) {
    const y = Math.round(view.yPos(p)) + 0.5;
    ctx.moveTo(view.left, y);
    ctx.lineTo(view.left + view.width, y);
  }
  for (const t of times) {
    const x = Math.round(view.xPos(t)) + 0.5;
    ctx.moveTo(x, view.top);
    ctx.lineTo(x, view.top + view.height);
  }
  ctx.strokeStyle = `rgba(${rgbOf(theme.hi ?? "#E9ECEF")},0.05)`;
  ctx.lineWidth = 1;
  ctx.stroke();
  ctx.restore();
}

// ---- Axis colours ----

interface AxisColors {
  x: string;
  y: string;
  tick: string;
}

const AXIS_DEFAULTS: AxisColors = {
  x: "rgba(233,236,239,0.34)",
  y: "rgba(233,236,239,0.45)",
  tick: "rgba(233,236,239,0.10)",
};

let axisKey: string | null = null;
let axis: AxisColors = AXIS_DEFAULTS;

function hexRgb(v: string): string | null {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(v.trim());
  return m ? rgbOf(v.trim()) : null;
}

/** What a theme switch or an inline token override changes on the root; null without a page. */
function themeKey(): string | null {
  if (typeof document === "undefined") return null;
  const root = document.documentElement;
  return `${root.getAttribute("data-theme") ?? ""}|${root.getAttribute("style") ?? ""}`;
}

/** Read from the root's "--mid" and "--hi" colours, again only after its theme changed. */
function axisColors(): AxisColors {
  const key = themeKey();
  if (key === null || key === axisKey) return axis;
  const root = document.documentElement;
  const style = getComputedStyle(root);
  const mid = hexRgb(style.getPropertyValue("--mid"));
  const hi = hexRgb(style.getPropertyValue("--hi"));
  axisKey = key;
  axis =
    mid && hi
      ? {
          x: `rgba(${mid},0.85)`,
          y: `rgb(${mid})`,
          tick: `rgba(${hi},0.10)`,
        }
      : AXIS_DEFAULTS;
  return axis;
}

export const CHART_AXIS = {
  x: () => axisColors().x,
  y: () => axisColors().y,
  tick: () => axisColors().tick,
};

// ---- Time-axis labels ----

const pad = (n: number) => String(n).padStart(2, "0");
const CHAR_PX = 6.7;

/** Local-time labels: a midnight reads the year on the first of January, "MM/YY" over spans
 *  beyond 180 days, else "MM/DD"; other times "HH:MM". A label whose centred text would start
 *  less than 4 px from the canvas's left edge is emptied. */
export function axisTimeValues(
  splits: readonly number[],
  spanSec: number,
  xCss: (t: number) => number = () => Infinity,
): string[] {
  return splits.map((t) => {
    const d = new Date(t * 1000);
    let text: string;
    if (d.getHours() === 0 && d.getMinutes() === 0) {
      if (d.getDate() === 1 && d.getMonth() === 0) text = String(d.getFullYear());
      else if (spanSec > 180 * 86400)
        text = `${pad(d.getMonth() + 1)}/${pad(d.getFullYear() % 100)}`;
      else text = `${pad(d.getMonth() + 1)}/${pad(d.getDate())}`;
    } else {
      text = `${pad(d.getHours())}:${pad(d.getMinutes())}`;
    }
    return xCss(t) - (text.length * CHAR_PX) / 2 < 4 ? "" : text;
  });
}

/** 2 decimals from 100, 4 from 1, else 6. */
export function priceDecimals(v: number): number {
  const a = Math.abs(v);
  return a >= 100 ? 2 : a >= 1 ? 4 : 6;
}

/** The washed band of a hovered bar span: half a bar either side, a gradient from the "hi"
 *  colour at 14% at the bottom to transparent at the top, at least 1 px wide. */
export function paintHoverBand(view: PlotView, t0: number, t1: number): void {
  const time = view.columns[0];
  if (!time || time.length < 2) return;
  const first = Number(time[0]);
  const spacing = (Number(time[time.length - 1]) - first) / (time.length - 1);
  const x0 = view.xPos(Math.min(t0, t1) - spacing / 2);
  const x1 = view.xPos(Math.max(t0, t1) + spacing / 2);
  const right = view.left + view.width;
  if (x1 < view.left || x0 > right) return;
  const left = Math.max(view.left, x0);
  const width = Math.max(1, Math.min(right, x1) - left);
  const ctx = view.ctx;
  const bottom = view.top + view.height;
  const wash = ctx.createLinearGradient(0, bottom, 0, view.top);
  wash.addColorStop(0, `rgba(${rgbOf(theme.hi ?? "#E9ECEF")},0.14)`);
  wash.addColorStop(1, `rgba(${rgbOf(theme.hi ?? "#E9ECEF")},0)`);
  ctx.save();
  ctx.fillStyle = wash;
  ctx.fillRect(left, view.top, width, view.height);
  ctx.restore();
}
