// The chart library's instance seen through the painters' narrow view.

import type uPlot from "uplot";
import type { PaintContext, PlotView } from "../render/plotView";

export function plotViewOf(u: uPlot): PlotView {
  const x = u.scales.x!;
  const y = u.scales.y!;
  return {
    ctx: u.ctx as unknown as PaintContext,
    pxRatio: uPlotPxRatio(),
    left: u.bbox.left,
    top: u.bbox.top,
    width: u.bbox.width,
    height: u.bbox.height,
    columns: u.data as PlotView["columns"],
    xMin: x.min ?? 0,
    xMax: x.max ?? 0,
    yMin: y.min ?? 0,
    yMax: y.max ?? 0,
    xPos: (v) => u.valToPos(v, "x", true),
    yPos: (v) => u.valToPos(v, "y", true),
  };
}

function uPlotPxRatio(): number {
  return typeof devicePixelRatio === "number" && devicePixelRatio > 0 ? devicePixelRatio : 1;
}
