// A plot view over plain columns with linear scales, for painter tests and benchmarks.

import type { Column, PaintContext, PlotView } from "./plotView";

export function linearView(
  ctx: PaintContext,
  columns: readonly Column[],
  box: { width: number; height: number },
  x: [number, number],
  y: [number, number],
): PlotView {
  const [xMin, xMax] = x;
  const [yMin, yMax] = y;
  return {
    ctx,
    pxRatio: 1,
    left: 0,
    top: 0,
    width: box.width,
    height: box.height,
    columns,
    xMin,
    xMax,
    yMin,
    yMax,
    xPos: (v) => ((v - xMin) / (xMax - xMin)) * box.width,
    yPos: (v) => box.height - ((v - yMin) / (yMax - yMin)) * box.height,
  };
}
