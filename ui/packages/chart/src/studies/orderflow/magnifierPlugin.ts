// The magnifier's frame on the chart: drawn over the candles, dragged to move, resized by its
// corners (drag or wheel), with "[" / "]" merging rows and Escape switching it off. The pointer
// under the frame is mirrored into the store, so the window circles the same cell.

import type uPlot from "uplot";
import { tokenColor, withAlpha } from "../style";
import {
  moveFrame,
  resizeFrame,
  scaleFrame,
  stepMerge,
  type Corner,
  type MagFrame,
  type MagStore,
} from "./magnifierModel";

export interface MagnifierHost {
  store: MagStore;
  /** The magnifier is on for the study shown. */
  enabled: () => boolean;
  onOff: () => void;
}

const HIT_PX = 9;
const HANDLE_PX = 6;

/** Bar length from the last two bars, or 0. */
function barSeconds(u: uPlot): number {
  const t = u.data[0];
  const n = t?.length ?? 0;
  return n >= 2 ? t[n - 1]! - t[n - 2]! : 0;
}

/** 12 bars back to one bar ahead of the last bar, ±10 % of the visible price span. */
export function defaultFrame(u: uPlot): MagFrame | null {
  const t = u.data[0];
  const n = t?.length ?? 0;
  if (n < 3) return null;
  const bar = barSeconds(u);
  const last = t[n - 1]!;
  const close = (u.data[4]?.[n - 1] as number | null | undefined) ?? 0;
  const yMin = u.scales.y?.min;
  const yMax = u.scales.y?.max;
  const half = yMin != null && yMax != null ? (yMax - yMin) * 0.1 : close * 0.005;
  return { t0: last - 12 * bar, t1: last + bar, p0: close - half, p1: close + half };
}

/** The frame's box in CSS px of the plot. */
function boxOf(u: uPlot, f: MagFrame) {
  return {
    x0: u.valToPos(f.t0, "x"),
    x1: u.valToPos(f.t1, "x"),
    y0: u.valToPos(f.p1, "y"),
    y1: u.valToPos(f.p0, "y"),
  };
}

function cornerAt(u: uPlot, f: MagFrame, x: number, y: number): Corner | null {
  const b = boxOf(u, f);
  const corners: [Corner, number, number][] = [
    ["tl", b.x0, b.y0],
    ["tr", b.x1, b.y0],
    ["bl", b.x0, b.y1],
    ["br", b.x1, b.y1],
  ];
  for (const [c, cx, cy] of corners) {
    if (Math.abs(x - cx) <= HIT_PX && Math.abs(y - cy) <= HIT_PX) return c;
  }
  return null;
}

function inside(u: uPlot, f: MagFrame, x: number, y: number): boolean {
  const b = boxOf(u, f);
  return x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1;
}

const CURSOR: Record<Corner, string> = {
  tl: "nwse-resize",
  br: "nwse-resize",
  tr: "nesw-resize",
  bl: "nesw-resize",
};

function typing(): boolean {
  const el = document.activeElement;
  return (
    el instanceof HTMLInputElement ||
    el instanceof HTMLTextAreaElement ||
    el instanceof HTMLSelectElement
  );
}

export function magnifierPlugin(host: MagnifierHost): uPlot.Plugin {
  const { store } = host;
  let cleanup: (() => void) | null = null;
  const active = () => host.enabled() && store.get().frame !== null;

  function attach(u: uPlot): () => void {
    const over = u.over;
    let drag: {
      kind: "move" | Corner;
      t: number;
      p: number;
      frame: MagFrame;
      id: number;
    } | null = null;
    let pointerIn = false;
    const pos = (e: PointerEvent | WheelEvent) => {
      const r = over.getBoundingClientRect();
      return { x: e.clientX - r.left, y: e.clientY - r.top };
    };
    const data = (x: number, y: number) => ({ t: u.posToVal(x, "x"), p: u.posToVal(y, "y") });

    const down = (e: PointerEvent) => {
      if (e.button !== 0 || !active()) return;
      const f = store.get().frame!;
      const { x, y } = pos(e);
      const corner = cornerAt(u, f, x, y);
      if (corner === null && !inside(u, f, x, y)) return;
      // The chart must not pan under a frame drag: its pan listens to the mouse events this
      // press would turn into, which a cancelled pointer press never sends.
      e.stopImmediatePropagation();
      e.preventDefault();
      const { t, p } = data(x, y);
      drag = { kind: corner ?? "move", t, p, frame: f, id: e.pointerId };
      over.setPointerCapture?.(e.pointerId);
    };
    const move = (e: PointerEvent) => {
      pointerIn = true;
      if (!host.enabled()) return;
      const f = store.get().frame;
      if (f === null) return;
      const { x, y } = pos(e);
      const { t, p } = data(x, y);
      if (drag !== null) {
        e.stopPropagation();
        const d = drag;
        store.set({
          frame:
            d.kind === "move"
              ? moveFrame(d.frame, t - d.t, p - d.p)
              : resizeFrame(
                  d.frame,
                  d.kind,
                  t,
                  p,
                  2 * barSeconds(u),
                  0.05 * (d.frame.p1 - d.frame.p0),
                ),
        });
        return;
      }
      const corner = cornerAt(u, f, x, y);
      const within = inside(u, f, x, y);
      over.style.cursor = corner !== null ? CURSOR[corner] : within ? "move" : "";
      if (within) store.set({ hover: { t, price: p } });
      else if (store.get().hover !== null) store.set({ hover: null });
    };
    const up = (e: PointerEvent) => {
      if (drag === null || e.pointerId !== drag.id) return;
      drag = null;
      over.releasePointerCapture?.(e.pointerId);
    };
    const leave = () => {
      pointerIn = false;
      over.style.cursor = "";
      if (store.get().hover !== null) store.set({ hover: null });
    };
    const wheel = (e: WheelEvent) => {
      if (!active()) return;
      const f = store.get().frame!;
      const { x, y } = pos(e);
      if (cornerAt(u, f, x, y) === null) return;
      e.preventDefault();
      // The chart's own wheel zoom listens on the same element.
      e.stopImmediatePropagation();
      store.set({ frame: scaleFrame(f, e.deltaY > 0 ? 1.1 : 0.9) });
    };
    const key = (e: KeyboardEvent) => {
      if (!pointerIn || !host.enabled() || typing()) return;
      if (e.key === "]") store.set({ merge: stepMerge(store.get().merge, 1) });
      else if (e.key === "[") store.set({ merge: stepMerge(store.get().merge, -1) });
      else if (e.key === "Escape") host.onOff();
    };
    // One redraw per animation frame for any number of store changes, while on the page.
    let queued = false;
    const off = store.subscribe(() => {
      if (queued || !u.root.isConnected) return;
      queued = true;
      requestAnimationFrame(() => {
        queued = false;
        if (u.root.isConnected) u.redraw(false, false);
      });
    });
    over.addEventListener("pointerdown", down, true);
    over.addEventListener("pointermove", move, true);
    over.addEventListener("pointerup", up, true);
    over.addEventListener("pointercancel", up, true);
    over.addEventListener("pointerleave", leave);
    over.addEventListener("wheel", wheel, { capture: true, passive: false });
    window.addEventListener("keydown", key);
    return () => {
      off();
      over.removeEventListener("pointerdown", down, true);
      over.removeEventListener("pointermove", move, true);
      over.removeEventListener("pointerup", up, true);
      over.removeEventListener("pointercancel", up, true);
      over.removeEventListener("pointerleave", leave);
      over.removeEventListener("wheel", wheel, { capture: true });
      window.removeEventListener("keydown", key);
    };
  }

  function draw(u: uPlot): void {
    if (!host.enabled()) return;
    const { frame, hover } = store.get();
    if (frame === null) {
      const f = defaultFrame(u);
      if (f !== null) store.set({ frame: f });
      return;
    }
    const ctx = u.ctx;
    const accent = tokenColor("acc");
    const x0 = u.valToPos(frame.t0, "x", true);
    const x1 = u.valToPos(frame.t1, "x", true);
    const y0 = u.valToPos(frame.p1, "y", true);
    const y1 = u.valToPos(frame.p0, "y", true);
    const pxr = typeof devicePixelRatio === "number" && devicePixelRatio > 0 ? devicePixelRatio : 1;
    ctx.save();
    ctx.beginPath();
    ctx.rect(u.bbox.left, u.bbox.top, u.bbox.width, u.bbox.height);
    ctx.clip();
    ctx.fillStyle = withAlpha(accent, 0.06);
    ctx.fillRect(x0, y0, x1 - x0, y1 - y0);
    ctx.strokeStyle = withAlpha(accent, 0.9);
    ctx.lineWidth = 1.5 * pxr;
    ctx.strokeRect(x0, y0, x1 - x0, y1 - y0);
    ctx.fillStyle = accent;
    const h = HANDLE_PX * pxr;
    for (const [cx, cy] of [
      [x0, y0],
      [x1, y0],
      [x0, y1],
      [x1, y1],
    ] as const) {
      ctx.fillRect(cx - h / 2, cy - h / 2, h, h);
    }
    if (hover !== null) {
      ctx.beginPath();
      ctx.arc(
        u.valToPos(hover.t, "x", true),
        u.valToPos(hover.price, "y", true),
        5 * pxr,
        0,
        2 * Math.PI,
      );
      ctx.fillStyle = withAlpha(accent, 0.25);
      ctx.fill();
      ctx.strokeStyle = accent;
      ctx.stroke();
    }
    ctx.restore();
  }

  return {
    hooks: {
      init: (u) => {
        cleanup = attach(u);
      },
      draw,
      destroy: () => {
        cleanup?.();
        cleanup = null;
      },
    },
  };
}
