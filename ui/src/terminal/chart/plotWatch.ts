// The chart's vector overlays repaint when the view changes, not on every frame: this hands them
// the plot box and the scale conversions whenever a scale changes or the plot is resized,
// coalesced to one call per animation frame.

import type uPlot from "uplot";

/** The plot box relative to the overlay's container, and the price/pixel conversions (CSS px,
 *  relative to the plot box's top). */
export interface PlotFrame {
  left: number;
  top: number;
  width: number;
  height: number;
  yPos: (price: number) => number;
  yVal: (y: number) => number;
  xPos: (t: number) => number;
  xVal: (x: number) => number;
}

export function plotFrame(u: uPlot, container: HTMLElement): PlotFrame {
  const over = u.over.getBoundingClientRect();
  const host = container.getBoundingClientRect();
  return {
    left: over.left - host.left,
    top: over.top - host.top,
    width: over.width,
    height: over.height,
    yPos: (p) => u.valToPos(p, "y"),
    yVal: (y) => u.posToVal(y, "y"),
    xPos: (t) => u.valToPos(t, "x"),
    xVal: (x) => u.posToVal(x, "x"),
  };
}

/** Calls `onChange` after each scale change or resize of `u` (and, with `paints`, each repaint),
 *  once per frame at most; answers the release. */
export function watchPlot(u: uPlot, onChange: () => void, paints = false): () => void {
  const names = paints ? ["setScale", "setSize", "draw"] : ["setScale", "setSize"];
  let queued = 0;
  const fire = () => {
    if (queued !== 0) return;
    queued = requestAnimationFrame(() => {
      queued = 0;
      onChange();
    });
  };
  const hooks = u.hooks as Record<string, ((u: uPlot) => void)[] | undefined>;
  for (const name of names) (hooks[name] ??= []).push(fire);
  return () => {
    if (queued !== 0) cancelAnimationFrame(queued);
    for (const name of names) {
      const list = hooks[name];
      if (list) hooks[name] = list.filter((f) => f !== fire);
    }
  };
}
