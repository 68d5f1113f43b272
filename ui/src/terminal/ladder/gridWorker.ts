// The grid worker: paints the background grid of every ladder of the window on offscreen
// canvases, with the same painter the page uses. It never replies; an exception here reaches the
// page as the worker's error event, which switches every ladder to painting on the page.

import { drawGrid } from "./drawGrid";
import type { GridWorkerMessage } from "./gridMessages";

interface WorkerScope {
  onmessage: ((e: MessageEvent<GridWorkerMessage>) => void) | null;
  fonts?: { add(face: FontFace): void };
}

const scope = self as unknown as WorkerScope;
const surfaces = new Map<
  string,
  { canvas: OffscreenCanvas; ctx: OffscreenCanvasRenderingContext2D }
>();

scope.onmessage = (e) => {
  const msg = e.data;
  switch (msg.type) {
    case "font": {
      const face = new FontFace(msg.family, `url(${msg.url})`, { weight: msg.weight });
      // Until it loads (or if it never does) frames use the fallback monospace fonts.
      face.load().then(
        (loaded) => scope.fonts?.add(loaded),
        () => {},
      );
      return;
    }
    case "attach": {
      const ctx = msg.canvas?.getContext("2d", { alpha: false });
      if (msg.canvas && ctx) surfaces.set(msg.id, { canvas: msg.canvas, ctx });
      return;
    }
    case "detach":
      surfaces.delete(msg.id);
      return;
    case "frame": {
      const surface = surfaces.get(msg.id);
      if (!surface) return;
      const w = Math.round(msg.frame.w * msg.frame.dpr);
      const h = Math.round(msg.frame.h * msg.frame.dpr);
      if (surface.canvas.width !== w) surface.canvas.width = w;
      if (surface.canvas.height !== h) surface.canvas.height = h;
      drawGrid(surface.ctx, msg.frame);
      return;
    }
  }
};
