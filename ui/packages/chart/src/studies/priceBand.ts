// The price band of the chart's plot (the plot minus the volume band at its bottom) in canvas
// pixels, and the horizontal guide every level painter draws across it.

import type uPlot from "uplot";
import { plotInsetX } from "../render/axisTags";
import { VOLUME_PANE_FRACTION } from "../render/candles";
import type { StudyContext } from "./studyContext";

export interface PriceBand {
  ctx: StudyContext;
  px: number;
  left: number;
  right: number;
  top: number;
  /** Top of the volume band. */
  bottom: number;
  /** Bottom of the plot. */
  plotBottom: number;
  y: (price: number) => number;
  x: (time: number) => number;
  /** Canvas x where tags at the plot's left start: past the floating rail. */
  tagLeft: number;
}

export function pxRatio(): number {
  return typeof devicePixelRatio === "number" && devicePixelRatio > 0 ? devicePixelRatio : 1;
}

/** `labelInset`: the floating rail's width over the plot's left edge, CSS px. */
export function priceBand(u: uPlot, labelInset = 0): PriceBand {
  const { left, top, width, height } = u.bbox;
  const px = pxRatio();
  return {
    ctx: u.ctx as unknown as StudyContext,
    px,
    left,
    tagLeft: plotInsetX({ left, pxRatio: px }, labelInset),
    right: left + width,
    top,
    bottom: top + height * (1 - VOLUME_PANE_FRACTION),
    plotBottom: top + height,
    y: (p) => u.valToPos(p, "y", true),
    x: (t) => u.valToPos(t, "x", true),
  };
}

/** Runs `paint` clipped to the price band. */
export function inPriceBand(b: PriceBand, paint: () => void): void {
  b.ctx.save();
  b.ctx.beginPath();
  b.ctx.rect(b.left, b.top, b.right - b.left, b.bottom - b.top);
  b.ctx.clip();
  paint();
  b.ctx.restore();
}

/** A full-width guide; `dash` in CSS px. */
export function guide(
  b: PriceBand,
  y: number,
  color: string,
  widthCss: number,
  dash: readonly number[],
): void {
  const { ctx, px } = b;
  ctx.setLineDash(dash.map((d) => d * px));
  ctx.beginPath();
  ctx.moveTo(b.left, y);
  ctx.lineTo(b.right, y);
  ctx.strokeStyle = color;
  ctx.lineWidth = widthCss * px;
  ctx.stroke();
  ctx.setLineDash([]);
}
