// The price pane's plugins for the chart library: the grid under everything, the candles and
// volume, the crosshair value tags, and zoom and pan. Each reads its settings through getters on
// every paint or event, so a settings change applies at once without rebuilding the chart.

import type uPlot from "uplot";
import { CandleCache, paintCandles, type CandleStyle } from "../render/candles";
import { getHover } from "../hover";
import { paintGrid, paintHoverBand } from "../render/grid";
import type { ChartLook } from "../render/look";
import {
  DEFAULT_ZOOM_PAN,
  clampX,
  extentOf,
  resetX,
  wheelStep,
  zoomX,
  zoomY,
  type ZoomPanOptions,
} from "../render/zoomPan";
import { Ruler } from "./ruler";
import { plotViewOf } from "./uplotView";

export interface CandlePluginOptions {
  volumeFraction?: number;
  maxVisible?: number;
  style: () => CandleStyle;
  showVolume: () => boolean;
  ownedByFootprint?: (time: number) => boolean;
}

export function candlePlugin(opts: CandlePluginOptions): uPlot.Plugin {
  const cache = new CandleCache();
  return {
    hooks: {
      draw: (u) => {
        paintCandles(
          plotViewOf(u),
          {
            style: opts.style(),
            showVolume: opts.showVolume(),
            volumeFraction: opts.volumeFraction,
            maxVisible: opts.maxVisible,
            ownedByFootprint: opts.ownedByFootprint,
          },
          cache,
        );
      },
    },
  };
}

export function gridPlugin(look: () => ChartLook): uPlot.Plugin {
  return {
    hooks: {
      drawClear: (u) => {
        const splits = (u.axes[0] as { _splits?: number[] } | undefined)?._splits ?? [];
        paintGrid(plotViewOf(u), look(), splits);
      },
    },
  };
}

/** Washes the bar span the shared hover names. */
export function hoverBandPlugin(): uPlot.Plugin {
  return {
    hooks: {
      draw: (u) => {
        const hover = getHover();
        if (hover) paintHoverBand(plotViewOf(u), hover.t0, hover.t1);
      },
    },
  };
}

/** Price and time tags at the cursor, hidden while switched off or outside the plot. */
export function crossLabelsPlugin(
  enabled: () => boolean,
  formatPrice: (v: number) => string,
  formatTime: (t: number) => string,
): uPlot.Plugin {
  let yTag: HTMLDivElement | null = null;
  let xTag: HTMLDivElement | null = null;
  const make = (axis: "x" | "y") => {
    const el = document.createElement("div");
    el.className = "ht-crosstag";
    el.dataset.axis = axis;
    el.style.display = "none";
    return el;
  };
  return {
    hooks: {
      init: (u) => {
        yTag = make("y");
        xTag = make("x");
        u.over.append(yTag, xTag);
      },
      setCursor: (u) => {
        if (!yTag || !xTag) return;
        const { left, top } = u.cursor;
        const inside = left !== undefined && top !== undefined && left >= 0 && top >= 0;
        if (!enabled() || !inside) {
          yTag.style.display = "none";
          xTag.style.display = "none";
          return;
        }
        yTag.style.display = "";
        xTag.style.display = "";
        yTag.textContent = formatPrice(u.posToVal(top!, "y"));
        yTag.style.top = `${top}px`;
        xTag.textContent = formatTime(u.posToVal(left!, "x"));
        xTag.style.left = `${left}px`;
      },
      destroy: () => {
        yTag?.remove();
        xTag?.remove();
      },
    },
  };
}

// ---- Zoom and pan ----

export type GestureModifier = "none" | "ctrl" | "shift" | "alt";

export interface ChartGestures {
  yZoomModifier: GestureModifier;
  wheelInvert: boolean;
  wheelSpeed: number;
  doubleClick: "resetBoth" | "resetY" | "off";
  alertClickModifier: GestureModifier;
  /** The button that drags the chart body; the other of left and middle measures. Left when
   *  absent. */
  panButton?: "left" | "middle";
}

/** The mouse buttons that pan and measure: left pans and middle measures, or the other way. */
function dragButtons(g: ChartGestures): { pan: number; ruler: number } {
  return g.panButton === "middle" ? { pan: 1, ruler: 0 } : { pan: 0, ruler: 1 };
}

/** What the plot and its host share: the manual y range (while set the y range function answers
 *  it unchanged) and whether the trader moved the view. */
export interface PlotState {
  manualY: { min: number; max: number } | null;
  userMoved: boolean;
}

export interface ZoomPanPluginOptions extends Partial<ZoomPanOptions> {
  state: PlotState;
  gestures: () => ChartGestures;
  /** Whether a named modifier is held (the host's own rule for its gestures). */
  modifierHeld: (mod: GestureModifier, e: MouseEvent) => boolean;
  /** Schedules the one batched scale change (an animation frame in the page). */
  frame?: (cb: () => void) => number;
  cancelFrame?: (h: number) => void;
}

const AXIS_ZOOM_PER_PX = 0.006;
const Y_PAN_ENGAGE_PX = 4;

/** Clears the manual y range and lets the library fit y again. The empty bounds are a new object
 *  on every call: while the plot holds no bars the library writes its fallback range into the
 *  object it is handed, and a shared one would pin every later fit to that range. */
export function autoFitY(u: uPlot, state: PlotState): void {
  state.manualY = null;
  u.setScale("y", { min: null as unknown as number, max: null as unknown as number });
}

export function zoomPanPlugin(opts: ZoomPanPluginOptions): uPlot.Plugin & {
  resetView: (u: uPlot) => void;
} {
  const cfg: ZoomPanOptions = { ...DEFAULT_ZOOM_PAN, ...opts };
  const { state } = opts;
  const held = (mod: GestureModifier, e: MouseEvent) => mod !== "none" && opts.modifierHeld(mod, e);
  const frame = opts.frame ?? ((cb) => requestAnimationFrame(() => cb()));
  const cancelFrame = opts.cancelFrame ?? ((h) => cancelAnimationFrame(h));
  let wantX: [number, number] | null = null;
  let wantY: [number, number] | null = null;
  let pending: number | null = null;
  let narrowReset = false;
  const offs: (() => void)[] = [];

  const apply = (u: uPlot) => {
    pending = null;
    const x = wantX;
    const y = wantY;
    wantX = null;
    wantY = null;
    u.batch(() => {
      if (x) u.setScale("x", { min: x[0], max: x[1] });
      if (y) {
        state.manualY = { min: y[0], max: y[1] };
        u.setScale("y", { min: y[0], max: y[1] });
      }
    });
  };
  const want = (u: uPlot, x: [number, number] | null, y: [number, number] | null) => {
    state.userMoved = true;
    if (x) wantX = x;
    if (y) wantY = y;
    pending ??= frame(() => apply(u));
  };
  const xRange = (u: uPlot): [number, number] => [u.scales.x!.min ?? 0, u.scales.x!.max ?? 0];
  const yRange = (u: uPlot): [number, number] => [u.scales.y!.min ?? 0, u.scales.y!.max ?? 0];

  const resetView = (u: uPlot) => {
    state.userMoved = false;
    state.manualY = null;
    const widthCss = u.over.clientWidth;
    const x = resetX(u.data[0] as number[], widthCss, cfg);
    narrowReset = widthCss < 200;
    if (x) u.setScale("x", { min: x[0], max: x[1] });
    frame(() => {
      if (state.manualY === null) autoFitY(u, state);
    });
  };

  let ruler: Ruler | null = null;

  const attach = (u: uPlot) => {
    const over = u.over;
    ruler = new Ruler(over, {
      priceAt: (y) => u.posToVal(y, "y"),
      yOf: (p) => u.valToPos(p, "y"),
      width: () => over.clientWidth,
      height: () => over.clientHeight,
    });
    const r = ruler;
    const on = <K extends keyof HTMLElementEventMap>(
      el: HTMLElement | Window,
      type: K,
      fn: (e: HTMLElementEventMap[K]) => void,
      options?: AddEventListenerOptions,
    ) => {
      el.addEventListener(type, fn as EventListener, options);
      offs.push(() => el.removeEventListener(type, fn as EventListener, options));
    };

    on(
      over,
      "wheel",
      (e) => {
        e.preventDefault();
        const ext = extentOf(u.data[0] as number[]);
        if (!ext) return;
        const g = opts.gestures();
        const step = wheelStep(g.wheelSpeed, cfg);
        const out = g.wheelInvert ? e.deltaY < 0 : e.deltaY > 0;
        const factor = out ? 1 / step : step;
        const rect = over.getBoundingClientRect();
        if (held(g.yZoomModifier, e)) {
          const [lo, hi] = wantY ?? yRange(u);
          const anchor = u.posToVal(e.clientY - rect.top, "y");
          want(u, null, zoomY(lo, hi, anchor, factor));
          return;
        }
        const [lo, hi] = wantX ?? xRange(u);
        const anchor = u.posToVal(e.clientX - rect.left, "x");
        const next = zoomX(lo, hi, anchor, factor, ext, cfg);
        if (next) want(u, next, null);
      },
      { passive: false },
    );

    // The ruler's button measures (the middle one unless it pans); the browser's middle-button
    // scroll is suppressed. An alert click on the left button is never a measurement.
    on(over, "mousedown", (e) => {
      const g = opts.gestures();
      if (e.button !== dragButtons(g).ruler) return;
      if (e.button === 0 && held(g.alertClickModifier, e)) return;
      e.preventDefault();
      const rect = over.getBoundingClientRect();
      r.begin(e.clientY - rect.top);
    });
    on(window, "mousemove", (e) => {
      if (!r.active) return;
      const rect = over.getBoundingClientRect();
      r.move(e.clientX - rect.left, e.clientY - rect.top);
    });
    on(over, "mouseup", (e) => {
      if (e.button === dragButtons(opts.gestures()).ruler) r.end();
    });

    // Pan with the pan button on the plot; the alert click on the left button instead raises the
    // price alert.
    on(over, "mousedown", (e) => {
      const g = opts.gestures();
      const rect = over.getBoundingClientRect();
      if (e.button === 0 && held(g.alertClickModifier, e)) {
        e.preventDefault();
        e.stopPropagation();
        const price = u.posToVal(e.clientY - rect.top, "y");
        const ts = u.posToVal(e.clientX - rect.left, "x");
        if (Number.isFinite(price)) {
          u.root.dispatchEvent(
            new CustomEvent("ht:altClickAlert", { detail: { price, ts }, bubbles: true }),
          );
        }
        return;
      }
      if (e.button !== dragButtons(g).pan) return;
      // A middle press would start the browser's own scrolling.
      if (e.button === 1) e.preventDefault();
      const ext = extentOf(u.data[0] as number[]);
      if (!ext) return;
      const x0 = xRange(u);
      const y0 = yRange(u);
      const sx = e.clientX;
      const sy = e.clientY;
      let yEngaged = false;
      over.style.cursor = "grabbing";
      const move = (m: MouseEvent) => {
        const dxVal = ((m.clientX - sx) / Math.max(1, over.clientWidth)) * (x0[1] - x0[0]);
        const x = clampX(x0[0] - dxVal, x0[1] - dxVal, ext, cfg);
        if (!yEngaged && Math.abs(m.clientY - sy) > Y_PAN_ENGAGE_PX) yEngaged = true;
        let y: [number, number] | null = null;
        if (yEngaged) {
          const dyVal = ((m.clientY - sy) / Math.max(1, over.clientHeight)) * (y0[1] - y0[0]);
          y = [y0[0] + dyVal, y0[1] + dyVal];
        }
        want(u, x, y);
      };
      const up = () => {
        over.style.cursor = "crosshair";
        window.removeEventListener("mousemove", move);
        window.removeEventListener("mouseup", up);
      };
      window.addEventListener("mousemove", move);
      window.addEventListener("mouseup", up);
    });

    // Taken before the library's own handler, which never runs.
    on(
      u.root,
      "dblclick",
      (e) => {
        const rect = over.getBoundingClientRect();
        e.stopPropagation();
        if (e.clientX > rect.right) {
          resetView(u);
          return;
        }
        if (e.clientY > rect.bottom) return;
        const g = opts.gestures().doubleClick;
        if (g === "resetY") autoFitY(u, state);
        else if (g === "resetBoth") resetView(u);
      },
      { capture: true },
    );

    // Axis drags: right of the plot zooms y about its centre, below it zooms x.
    on(u.root, "mousedown", (e) => {
      if (e.button !== 0) return;
      const rect = over.getBoundingClientRect();
      const onY = e.clientX > rect.right && e.clientY >= rect.top && e.clientY <= rect.bottom;
      const onX = e.clientY > rect.bottom && e.clientX >= rect.left && e.clientX <= rect.right;
      if (!onY && !onX) return;
      e.preventDefault();
      const ext = extentOf(u.data[0] as number[]);
      const x0 = xRange(u);
      const y0 = yRange(u);
      const sx = e.clientX;
      const sy = e.clientY;
      const move = (m: MouseEvent) => {
        if (onY) {
          const f = Math.max(0.1, 1 + AXIS_ZOOM_PER_PX * (m.clientY - sy));
          const mid = (y0[0] + y0[1]) / 2;
          want(u, null, zoomY(y0[0], y0[1], mid, f));
        } else if (ext) {
          const f = Math.max(0.1, 1 - AXIS_ZOOM_PER_PX * (m.clientX - sx));
          const next = zoomX(x0[0], x0[1], (x0[0] + x0[1]) / 2, f, ext, cfg);
          if (next) want(u, next, null);
        }
      };
      const up = () => {
        window.removeEventListener("mousemove", move);
        window.removeEventListener("mouseup", up);
      };
      window.addEventListener("mousemove", move);
      window.addEventListener("mouseup", up);
    });
    on(u.root, "mousemove", (e) => {
      const rect = over.getBoundingClientRect();
      if (e.clientX > rect.right) u.root.style.cursor = "ns-resize";
      else if (e.clientY > rect.bottom) u.root.style.cursor = "ew-resize";
      else u.root.style.cursor = "";
    });
  };

  return {
    resetView,
    hooks: {
      ready: (u) => {
        u.over.style.cursor = "crosshair";
        attach(u);
      },
      setSize: (u) => {
        // A plot opened too narrow is reset again once it has a size, until the trader moves it.
        if (narrowReset && !state.userMoved) resetView(u);
      },
      destroy: () => {
        for (const off of offs.splice(0)) off();
        ruler?.destroy();
        ruler = null;
        if (pending !== null) cancelFrame(pending);
        pending = null;
      },
    },
  };
}
