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

/** The absolute box of an overlay laid over the plot. */
export function plotBoxStyle(f: PlotFrame): {
  position: "absolute";
  left: number;
  top: number;
  width: number;
  height: number;
  pointerEvents: "none";
} {
  return {
    position: "absolute",
    left: f.left,
    top: f.top,
    width: f.width,
    height: f.height,
    pointerEvents: "none",
  };
}

export function plotFrame(u: uPlot, container: HTMLElement): PlotFrame {
  const over = u.over.getBoundingClientRect();
  const host = container.getBoundingClientRect();
  // The page's boxes include a transform over both, such as a section's or dialog's scale while
  // it grows in, and nothing announces its end; the overlays are laid out in the container's own
  // pixels, so the box is read back at the container's scale.
  const sx = container.offsetWidth > 0 && host.width > 0 ? host.width / container.offsetWidth : 1;
  const sy =
    container.offsetHeight > 0 && host.height > 0 ? host.height / container.offsetHeight : 1;
  return {
    left: (over.left - host.left) / sx,
    top: (over.top - host.top) / sy,
    width: over.width / sx,
    height: over.height / sy,
    yPos: (p) => u.valToPos(p, "y"),
    yVal: (y) => u.posToVal(y, "y"),
    xPos: (t) => u.valToPos(t, "x"),
    xVal: (x) => u.posToVal(x, "x"),
  };
}

/** Calls `onChange` after each scale change or resize of `u` (and, with `paints`, each repaint),
 *  once per frame at most, telling whether the plot's box may have moved since the last call;
 *  answers the release. The box also moves without the library resizing the plot: a panel shown
 *  again after being hidden keeps the library's size while the page measured it 0 × 0 meanwhile,
 *  and the container can be laid out anew around it; the page's own size watch catches both. */
function watchPlot(
  u: uPlot,
  container: HTMLElement,
  onChange: (resized: boolean) => void,
  paints = false,
): () => void {
  const names = paints ? ["setScale", "setSize", "draw"] : ["setScale", "setSize"];
  let queued = 0;
  let resized = false;
  const fire = (resize: boolean) => {
    if (resize) resized = true;
    if (queued !== 0) return;
    queued = requestAnimationFrame(() => {
      queued = 0;
      const was = resized;
      resized = false;
      onChange(was);
    });
  };
  const fires = names.map((name) => () => fire(name === "setSize"));
  const hooks = u.hooks as Record<string, ((u: uPlot) => void)[] | undefined>;
  names.forEach((name, i) => (hooks[name] ??= []).push(fires[i]!));
  const sizes = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => fire(true));
  sizes?.observe(u.over);
  sizes?.observe(container);
  return () => {
    if (queued !== 0) cancelAnimationFrame(queued);
    sizes?.disconnect();
    names.forEach((name, i) => {
      const list = hooks[name];
      if (list) hooks[name] = list.filter((f) => f !== fires[i]);
    });
  };
}

/** The plot frame, refreshed on every scale change and resize of `u` (and, with `paints`, on
 *  every repaint). The box is read from the page only after a resize: it moves only with one, and
 *  a read forces the page's layout on every pan and live frame; the conversions read the scales
 *  as they are at each call. */
export function followPlot(
  u: uPlot,
  container: HTMLElement,
  onFrame: (frame: PlotFrame) => void,
  paints = false,
): () => void {
  let box = plotFrame(u, container);
  return watchPlot(
    u,
    container,
    (resized) => {
      box = resized ? plotFrame(u, container) : { ...box };
      onFrame(box);
    },
    paints,
  );
}

/** Hands the chart's own gestures that land on an overlay's shapes to the plot: the wheel (zoom),
 *  the middle button (the ruler) and the double-click (view reset), except on an element marked
 *  "data-own-dblclick", whose double-click is its own. Answers the release. */
export function forwardGestures(el: Element, u: uPlot): () => void {
  const wheel = (e: Event) => {
    const w = e as WheelEvent;
    e.preventDefault();
    u.over.dispatchEvent(new WheelEvent("wheel", w));
  };
  // A shape may change under the pointer between the two presses of a double-click (a selected
  // drawing shows its handles), so the browser's own dblclick cannot be relied on: two left
  // presses within 500 ms and 4 px are one.
  let last: { t: number; x: number; y: number } | null = null;
  const down = (e: Event) => {
    const m = e as MouseEvent;
    if (m.button === 1) {
      e.preventDefault();
      u.over.dispatchEvent(new MouseEvent("mousedown", m));
      return;
    }
    if (m.button !== 0) return;
    const own = (e.target as Element | null)?.closest?.("[data-own-dblclick]");
    const prev = last;
    last = { t: e.timeStamp, x: m.clientX, y: m.clientY };
    if (own || prev === null) return;
    if (e.timeStamp - prev.t <= 500 && Math.hypot(m.clientX - prev.x, m.clientY - prev.y) <= 4) {
      last = null;
      u.over.dispatchEvent(new MouseEvent("dblclick", m));
    }
  };
  el.addEventListener("wheel", wheel, { passive: false });
  el.addEventListener("mousedown", down);
  return () => {
    el.removeEventListener("wheel", wheel);
    el.removeEventListener("mousedown", down);
  };
}
