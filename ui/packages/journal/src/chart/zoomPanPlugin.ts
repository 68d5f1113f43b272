// The journal chart's interactions: the wheel zooms time around the pointer (price with Ctrl), a
// left drag pans, a drag on an axis scales that axis around its centre, a double-click resets the
// view to the latest bars and the middle button holds a price ruler. Scale changes are merged
// into one redraw per animation frame, the latest range winning.

import type uPlot from "uplot";
import { viewOf } from "./candlePlugin";
import { paintRuler, type Ruler } from "./ruler";

export interface ZoomPanOptions {
  zoomFactor?: number;
  minBars?: number;
  futureBars?: number;
  initialFutureBars?: number;
  initialFrac?: number;
}

/** The price range the chart shows: fitted to the visible bars until the trader scales it. */
export interface PriceRange {
  manual: [number, number] | null;
}

const barStep = (ts: ArrayLike<number>) =>
  ts.length > 1 ? (ts[1] as number) - (ts[0] as number) : 60;

/** The x range of a reset: the latest bars with a small gap on the right. */
export function resetRange(
  ts: ArrayLike<number>,
  plotCssWidth: number | null,
  o: Required<ZoomPanOptions>,
): [number, number] {
  const n = ts.length;
  if (n === 0) return [0, 1];
  const step = barStep(ts);
  const visible = Math.max(
    o.minBars,
    plotCssWidth ? Math.min(n, plotCssWidth / 8) : n * o.initialFrac,
  );
  const gap = Math.min(o.initialFutureBars, Math.max(2, Math.round(visible * 0.12)));
  const last = ts[n - 1] as number;
  return [last - (visible - 1) * step, last + gap * step];
}

/** A zoom of [min, max] by `factor` around `at`, kept within the limits and above `minSpan`. */
export function zoomAround(
  [min, max]: [number, number],
  at: number,
  factor: number,
  minSpan: number,
  limits: [number, number] | null,
): [number, number] {
  const span = Math.max(minSpan, (max - min) * factor);
  const frac = max > min ? (at - min) / (max - min) : 0.5;
  let lo = at - frac * span;
  let hi = lo + span;
  if (limits) {
    if (lo < limits[0]) [lo, hi] = [limits[0], limits[0] + span];
    if (hi > limits[1]) [lo, hi] = [Math.max(limits[0], limits[1] - span), limits[1]];
  }
  return [lo, hi];
}

/** [min, max] scaled by `factor` around its centre, never narrower than `minSpan`. */
export function scaleAround([min, max]: [number, number], factor: number, minSpan: number) {
  const centre = (min + max) / 2;
  const half = Math.max(minSpan, (max - min) * factor) / 2;
  return [centre - half, centre + half] as [number, number];
}

/** A drag of `dy` CSS pixels down the price axis widens the price range (up narrows it). */
export const priceAxisFactor = (dy: number) => Math.max(0.1, 1 + dy * 0.006);
/** A drag of `dx` CSS pixels right along the time axis narrows the time range (left widens it). */
export const timeAxisFactor = (dx: number) => Math.max(0.1, 1 - dx * 0.006);

/** The part of the chart a pointer is over: the plot, the price axis to its right, the time axis
 *  below it, or elsewhere. */
export function regionAt(
  plot: { left: number; top: number; right: number; bottom: number },
  clientX: number,
  clientY: number,
): "plot" | "price" | "time" | null {
  const inX = clientX >= plot.left && clientX <= plot.right;
  const inY = clientY >= plot.top && clientY <= plot.bottom;
  if (inX && inY) return "plot";
  if (inY && clientX > plot.right) return "price";
  if (inX && clientY > plot.bottom) return "time";
  return null;
}

/** The width under which a reset is redone once the plot has its size. */
const NARROW_PX = 200;

export function zoomPanPlugin(options: ZoomPanOptions = {}, price: PriceRange): uPlot.Plugin {
  const o: Required<ZoomPanOptions> = {
    zoomFactor: options.zoomFactor ?? 0.92,
    minBars: options.minBars ?? 8,
    futureBars: options.futureBars ?? 200,
    initialFutureBars: options.initialFutureBars ?? 20,
    initialFrac: options.initialFrac ?? 0.25,
  };
  let pending: { x?: [number, number]; y?: [number, number]; paint?: boolean } = {};
  let frame = 0;
  let ruler: Ruler | null = null;
  // A reset made while the plot was too narrow to count its bars, waiting for the real width;
  // dropped once the trader moves the view.
  let redoReset = false;
  const apply = (
    u: uPlot,
    next: { x?: [number, number]; y?: [number, number]; paint?: boolean },
  ) => {
    pending = { ...pending, ...next };
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      const { x, y, paint } = pending;
      pending = {};
      if (!x && !y) {
        if (paint) u.redraw(false, false);
        return;
      }
      u.batch(() => {
        if (x) u.setScale("x", { min: x[0], max: x[1] });
        if (y) u.setScale("y", { min: y[0], max: y[1] });
        else if (x && price.manual) u.setScale("y", { min: price.manual[0], max: price.manual[1] });
      });
    });
  };
  /** A change of the view by the trader. */
  const move = (u: uPlot, next: { x?: [number, number]; y?: [number, number] }) => {
    redoReset = false;
    apply(u, next);
  };
  const ts = (u: uPlot) => u.data[0] as ArrayLike<number>;
  const limits = (u: uPlot): [number, number] => {
    const t = ts(u);
    const step = barStep(t);
    return [(t[0] as number) - 5 * step, (t[t.length - 1] as number) + o.futureBars * step];
  };
  const xRange = (u: uPlot): [number, number] => [u.scales.x?.min ?? 0, u.scales.x?.max ?? 1];
  const yRange = (u: uPlot): [number, number] => [u.scales.y?.min ?? 0, u.scales.y?.max ?? 1];
  const reset = (u: uPlot, again: boolean) => {
    price.manual = null;
    const width = u.over.clientWidth;
    redoReset = again && width < NARROW_PX;
    apply(u, { x: resetRange(ts(u), width || null, o) });
  };
  /** Follows the pointer until the button is released. */
  const follow = (button: number, onMove: (m: MouseEvent) => void, onUp: () => void = () => {}) => {
    const up = (m: MouseEvent) => {
      if (m.button !== button) return;
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", up);
      onUp();
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", up);
  };

  return {
    hooks: {
      ready: (u) => {
        const over = u.over;
        over.addEventListener(
          "wheel",
          (e) => {
            e.preventDefault();
            const rect = over.getBoundingClientRect();
            const factor = e.deltaY < 0 ? o.zoomFactor : 1 / o.zoomFactor;
            if (e.ctrlKey) {
              const at = u.posToVal(e.clientY - rect.top, "y");
              const next = zoomAround(yRange(u), at, factor, 0, null);
              price.manual = next;
              move(u, { y: next });
              return;
            }
            const at = u.posToVal(e.clientX - rect.left, "x");
            move(u, {
              x: zoomAround(xRange(u), at, factor, o.minBars * barStep(ts(u)), limits(u)),
            });
          },
          { passive: false },
        );
        over.addEventListener("mousedown", (e) => {
          const rect = over.getBoundingClientRect();
          const at = (m: MouseEvent) => ({
            time: u.posToVal(m.clientX - rect.left, "x"),
            price: u.posToVal(m.clientY - rect.top, "y"),
          });
          if (e.button === 1) {
            // The page's own middle-click scrolling would fight the ruler.
            e.preventDefault();
            const from = at(e);
            ruler = {
              fromTime: from.time,
              fromPrice: from.price,
              toTime: from.time,
              toPrice: from.price,
            };
            apply(u, { paint: true });
            follow(
              1,
              (m) => {
                const to = at(m);
                if (ruler) ruler = { ...ruler, toTime: to.time, toPrice: to.price };
                apply(u, { paint: true });
              },
              () => {
                ruler = null;
                apply(u, { paint: true });
              },
            );
            return;
          }
          if (e.button !== 0) return;
          const startX = e.clientX;
          const startY = e.clientY;
          const x0 = xRange(u);
          const y0 = yRange(u);
          const w = over.clientWidth || 1;
          const h = over.clientHeight || 1;
          let priceToo = false;
          follow(0, (m) => {
            const dt = ((m.clientX - startX) / w) * (x0[1] - x0[0]);
            const lim = limits(u);
            let lo = x0[0] - dt;
            let hi = x0[1] - dt;
            if (lo < lim[0]) [lo, hi] = [lim[0], lim[0] + (x0[1] - x0[0])];
            if (hi > lim[1]) [lo, hi] = [lim[1] - (x0[1] - x0[0]), lim[1]];
            const next: { x?: [number, number]; y?: [number, number] } = { x: [lo, hi] };
            if (Math.abs(m.clientY - startY) > 4) priceToo = true;
            if (priceToo) {
              const dp = ((m.clientY - startY) / h) * (y0[1] - y0[0]);
              next.y = [y0[0] + dp, y0[1] + dp];
              price.manual = next.y;
            }
            move(u, next);
          });
        });
        over.addEventListener("dblclick", () => reset(u, true));
        // The axes are drawn outside the plot's overlay, on the chart's root.
        const axisAt = (e: MouseEvent) => {
          const region = regionAt(over.getBoundingClientRect(), e.clientX, e.clientY);
          return region === "price" || region === "time" ? region : null;
        };
        u.root.addEventListener("mousedown", (e) => {
          const axis = axisAt(e);
          if (axis === null || e.button !== 0) return;
          e.preventDefault();
          const x0 = xRange(u);
          const y0 = yRange(u);
          follow(0, (m) => {
            if (axis === "price") {
              const next = scaleAround(y0, priceAxisFactor(m.clientY - e.clientY), 0);
              price.manual = next;
              move(u, { y: next });
            } else {
              const minSpan = o.minBars * barStep(ts(u));
              move(u, { x: scaleAround(x0, timeAxisFactor(m.clientX - e.clientX), minSpan) });
            }
          });
        });
        u.root.addEventListener("dblclick", (e) => {
          if (axisAt(e) === "price") reset(u, true);
        });
      },
      setSize: (u) => {
        if (redoReset) reset(u, false);
      },
      draw: (u) => {
        if (ruler) paintRuler(viewOf(u), ruler);
      },
    },
  };
}
