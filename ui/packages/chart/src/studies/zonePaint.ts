// What the zone and gravity painters share: the price band they are clipped to (the plot above
// the volume band), bar indices of a computation turned into canvas x through the times it was
// computed over (history loaded to the left shifts the chart's indices, never these times), and
// the small rounded badges they label things with.

import type uPlot from "uplot";
import { tokenColor, withAlpha } from "./style";

/** The volume band takes the bottom of the plot; zones stay above it. */
const VOLUME_FRACTION = 0.15;

export interface Band {
  left: number;
  right: number;
  top: number;
  bottom: number;
  px: number;
}

export function pxRatio(): number {
  return typeof devicePixelRatio === "number" && devicePixelRatio > 0 ? devicePixelRatio : 1;
}

export function priceBand(u: uPlot): Band {
  const { left, top, width, height } = u.bbox;
  return {
    left,
    right: left + width,
    top,
    bottom: top + height * (1 - VOLUME_FRACTION),
    px: pxRatio(),
  };
}

/** Saves the context and clips it to the band; the caller restores. */
export function clipTo(ctx: CanvasRenderingContext2D, b: Band): void {
  ctx.save();
  ctx.beginPath();
  ctx.rect(b.left, b.top, b.right - b.left, b.bottom - b.top);
  ctx.clip();
}

/** Canvas x of bar `i` of a computation over `times`; null when the bar is not there. */
export function barX(u: uPlot, times: readonly number[], i: number): number | null {
  const t = times[i];
  return t === undefined ? null : u.valToPos(t, "x", true);
}

export const priceY = (u: uPlot, p: number) => u.valToPos(p, "y", true);

export function roundRectPath(
  ctx: CanvasRenderingContext2D,
  x: number,
  y: number,
  w: number,
  h: number,
  r: number,
): void {
  const rr = Math.max(0, Math.min(r, w / 2, h / 2));
  ctx.beginPath();
  ctx.moveTo(x + rr, y);
  ctx.lineTo(x + w - rr, y);
  ctx.arcTo(x + w, y, x + w, y + rr, rr);
  ctx.lineTo(x + w, y + h - rr);
  ctx.arcTo(x + w, y + h, x + w - rr, y + h, rr);
  ctx.lineTo(x + rr, y + h);
  ctx.arcTo(x, y + h, x, y + h - rr, rr);
  ctx.lineTo(x, y + rr);
  ctx.arcTo(x, y, x + rr, y, rr);
  ctx.closePath();
}

/** A badge of bold 10 px text centred on `cx` with its top at `top`, kept inside the band: filled
 *  in the colour with dark text, or dark with a border and text in the colour. */
export function drawBadge(
  ctx: CanvasRenderingContext2D,
  b: Band,
  cx: number,
  top: number,
  text: string,
  color: string,
  filled: boolean,
): void {
  const px = b.px;
  ctx.save();
  ctx.font = `bold ${10 * px}px "JetBrains Mono", monospace`;
  const w = ctx.measureText(text).width + 8 * px;
  const h = 13 * px;
  const x = Math.min(Math.max(cx - w / 2, b.left), b.right - w);
  roundRectPath(ctx, x, top, w, h, 3 * px);
  if (filled) {
    ctx.fillStyle = withAlpha(color, 0.92);
    ctx.fill();
    ctx.fillStyle = "#0a0e1a";
  } else {
    ctx.fillStyle = "rgba(10,14,26,0.9)";
    ctx.fill();
    ctx.strokeStyle = withAlpha(color, 0.9);
    ctx.lineWidth = px;
    ctx.stroke();
    ctx.fillStyle = color;
  }
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.fillText(text, x + w / 2, top + h / 2);
  ctx.restore();
}

/** Bold 10 px text 3 px inside a box's top-left corner. */
export function cornerLabel(
  ctx: CanvasRenderingContext2D,
  b: Band,
  x: number,
  y: number,
  text: string,
  color: string,
): void {
  ctx.font = `bold ${10 * b.px}px "JetBrains Mono", monospace`;
  ctx.textAlign = "left";
  ctx.textBaseline = "top";
  ctx.fillStyle = color;
  ctx.fillText(text, x + 3 * b.px, y + 3 * b.px);
}

export const dirColor = (dir: "bull" | "bear") => tokenColor(dir);
