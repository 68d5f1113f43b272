// The journal chart's interactions: the wheel zooms time around the pointer (price with Ctrl), a
// left drag pans, a double-click resets the view to the latest bars. Scale changes are merged
// into one redraw per animation frame, the latest range winning.

import type uPlot from "uplot";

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

export function zoomPanPlugin(options: ZoomPanOptions = {}, price: PriceRange): uPlot.Plugin {
  const o: Required<ZoomPanOptions> = {
    zoomFactor: options.zoomFactor ?? 0.92,
    minBars: options.minBars ?? 8,
    futureBars: options.futureBars ?? 200,
    initialFutureBars: options.initialFutureBars ?? 20,
    initialFrac: options.initialFrac ?? 0.25,
  };
  let pending: { x?: [number, number]; y?: [number, number] } = {};
  let frame = 0;
  const apply = (u: uPlot, next: { x?: [number, number]; y?: [number, number] }) => {
    pending = { ...pending, ...next };
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      const { x, y } = pending;
      pending = {};
      u.batch(() => {
        if (x) u.setScale("x", { min: x[0], max: x[1] });
        if (y) u.setScale("y", { min: y[0], max: y[1] });
        else if (x && price.manual) u.setScale("y", { min: price.manual[0], max: price.manual[1] });
      });
    });
  };
  const ts = (u: uPlot) => u.data[0] as ArrayLike<number>;
  const limits = (u: uPlot): [number, number] => {
    const t = ts(u);
    const step = barStep(t);
    return [(t[0] as number) - 5 * step, (t[t.length - 1] as number) + o.futureBars * step];
  };
  const xRange = (u: uPlot): [number, number] => [u.scales.x?.min ?? 0, u.scales.x?.max ?? 1];
  const yRange = (u: uPlot): [number, number] => [u.scales.y?.min ?? 0, u.scales.y?.max ?? 1];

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
              apply(u, { y: next });
              return;
            }
            const at = u.posToVal(e.clientX - rect.left, "x");
            apply(u, {
              x: zoomAround(xRange(u), at, factor, o.minBars * barStep(ts(u)), limits(u)),
            });
          },
          { passive: false },
        );
        over.addEventListener("mousedown", (e) => {
          // The page's own middle-click scrolling would fight the chart.
          if (e.button === 1) e.preventDefault();
          if (e.button !== 0) return;
          const startX = e.clientX;
          const startY = e.clientY;
          const x0 = xRange(u);
          const y0 = yRange(u);
          const w = over.clientWidth || 1;
          const h = over.clientHeight || 1;
          let priceToo = false;
          const move = (m: MouseEvent) => {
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
            apply(u, next);
          };
          const up = () => {
            window.removeEventListener("mousemove", move);
            window.removeEventListener("mouseup", up);
          };
          window.addEventListener("mousemove", move);
          window.addEventListener("mouseup", up);
        });
        over.addEventListener("dblclick", () => {
          price.manual = null;
          apply(u, { x: resetRange(ts(u), over.clientWidth || null, o) });
        });
      },
    },
  };
}
