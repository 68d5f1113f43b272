// A stand-in for the chart instance in the test document (which cannot paint a canvas): the plot
// box, its root and the scale conversions the chart's vector overlays read.

import type uPlot from "uplot";

/** A plot of 400 × 300 CSS px: prices 90 (bottom) to 110 (top), times 0 to 4000 s. */
export function fakePlot(): { plot: uPlot; container: HTMLElement } {
  const container = document.createElement("div");
  const over = document.createElement("div");
  const root = document.createElement("div");
  container.append(over, root);
  document.body.appendChild(container);
  const rect = () => ({ left: 0, top: 0, width: 400, height: 300 }) as DOMRect;
  over.getBoundingClientRect = rect;
  container.getBoundingClientRect = rect;
  const plot = {
    over,
    root,
    hooks: {},
    setCursor: () => {},
    valToPos: (v: number, scale: string) => (scale === "y" ? ((110 - v) / 20) * 300 : v / 10),
    posToVal: (p: number, scale: string) => (scale === "y" ? 110 - (p / 300) * 20 : p * 10),
  } as unknown as uPlot;
  return { plot, container };
}
