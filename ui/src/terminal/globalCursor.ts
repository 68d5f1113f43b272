// The pointer on the whole desktop. A page sees the pointer only over its own window, so the
// cross-window gestures ask the core: one process-wide watch broadcasts the pointer every 16 ms
// while any window has a gesture running, and names the program window on top under it.
// Desktop points are physical screen pixels; `WindowBoundsTracker` turns them into this page's
// CSS pixels.

import { invoke, listen } from "../shared/ipc";

export const GLOBAL_CURSOR_MOVE = "globalCursorMove";
export const GLOBAL_CURSOR_CLICK = "globalCursorClick";

export type CursorHandler = (x: number, y: number, over: string | null) => void;

export function startGlobalCursorWatch(): Promise<void> {
  return invoke("start_global_cursor_watch").then(
    () => undefined,
    (error: unknown) => console.error("[globalCursor] start:", error),
  );
}

/** One stop from any window ends the watch for all; a failure changes nothing worth telling. */
export function stopGlobalCursorWatch(): Promise<void> {
  return invoke("stop_global_cursor_watch").then(
    () => undefined,
    () => undefined,
  );
}

function subscribe(event: string, fn: CursorHandler): () => void {
  return listen<{ x?: unknown; y?: unknown; over?: unknown }>(event, (sample) => {
    if (typeof sample?.x !== "number" || typeof sample.y !== "number") return;
    fn(sample.x, sample.y, typeof sample.over === "string" ? sample.over : null);
  });
}

export const subscribeGlobalCursorMove = (fn: CursorHandler) => subscribe(GLOBAL_CURSOR_MOVE, fn);
export const subscribeGlobalCursorClick = (fn: CursorHandler) => subscribe(GLOBAL_CURSOR_CLICK, fn);

export interface WindowBounds {
  x: number;
  y: number;
  w: number;
  h: number;
  sf: number;
}

/** This window's client area in physical pixels and its scale factor, read together; null when
 *  any of the three cannot be read. */
export async function readWindowBounds(): Promise<WindowBounds | null> {
  try {
    const [pos, size, sf] = await Promise.all([
      invoke<{ x: number; y: number }>("window:inner_position"),
      invoke<{ width: number; height: number }>("window:inner_size"),
      invoke<number>("window:scale_factor"),
    ]);
    const values = [pos?.x, pos?.y, size?.width, size?.height, sf];
    if (!values.every((v) => typeof v === "number" && Number.isFinite(v)) || sf <= 0) return null;
    return { x: pos.x, y: pos.y, w: size.width, h: size.height, sf };
  } catch {
    return null;
  }
}

/** A desktop point in this page's CSS pixels, or null outside the client area (a point on the
 *  right or bottom edge still counts as inside). */
export function toLocalPoint(
  bounds: WindowBounds | null,
  x: number,
  y: number,
): { lx: number; ly: number } | null {
  if (!bounds) return null;
  const lx = (x - bounds.x) / bounds.sf;
  const ly = (y - bounds.y) / bounds.sf;
  if (lx < 0 || ly < 0 || lx > bounds.w / bounds.sf || ly > bounds.h / bounds.sf) return null;
  return { lx, ly };
}

const REFRESH_MS = 400;

/** Keeps this window's bounds while a remote gesture is followed, refreshed every 400 ms rather
 *  than asked of the shell on every sample. */
export class WindowBoundsTracker {
  private bounds: WindowBounds | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;
  private generation = 0;

  constructor(private readonly read: () => Promise<WindowBounds | null> = readWindowBounds) {}

  start(): void {
    if (this.timer !== null) return;
    this.refresh();
    this.timer = setInterval(() => this.refresh(), REFRESH_MS);
  }

  stop(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    this.generation += 1;
    this.bounds = null;
  }

  toLocal(x: number, y: number): { lx: number; ly: number } | null {
    return toLocalPoint(this.bounds, x, y);
  }

  private refresh(): void {
    const mine = this.generation;
    void this.read().then((b) => {
      // A read that lands after stop() must not bring the bounds back.
      if (mine === this.generation) this.bounds = b;
    });
  }
}
