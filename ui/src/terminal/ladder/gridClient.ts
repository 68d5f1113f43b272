// The page side of the grid worker: one worker per window serving every ladder, started on the
// first attach. Each ladder hands its background canvas over once and then posts a GridFrame per
// painted frame. A worker that fails switches every ladder to painting on the page for the rest
// of the run; the "ht.ladderRender" setting ("main") does so by choice.

import monoFontUrl from "@fontsource/jetbrains-mono/files/jetbrains-mono-latin-400-normal.woff2?url";
import type { GridFrame } from "./gridFrame";
import type { GridWorkerMessage } from "./gridMessages";

export const LADDER_RENDER_KEY = "ht.ladderRender";
export type LadderRenderMode = "auto" | "main";

const DETACH_DELAY_MS = 30_000;

let worker: Worker | null = null;
let broken = false;
const modeListeners = new Set<() => void>();
const surfaceOf = new WeakMap<HTMLCanvasElement, string>();
const pendingDetach = new Map<string, ReturnType<typeof setTimeout>>();

export function getLadderRenderMode(): LadderRenderMode {
  try {
    return localStorage.getItem(LADDER_RENDER_KEY) === "main" ? "main" : "auto";
  } catch {
    return "auto";
  }
}

function notifyMode(): void {
  for (const l of [...modeListeners]) l();
}

export function setLadderRenderMode(mode: LadderRenderMode): void {
  try {
    localStorage.setItem(LADDER_RENDER_KEY, mode);
  } catch {
    // The mode applies to this page all the same.
  }
  notifyMode();
}

export function subscribeLadderRenderMode(listener: () => void): () => void {
  modeListeners.add(listener);
  return () => modeListeners.delete(listener);
}

export function workerRenderingAvailable(): boolean {
  return (
    !broken &&
    getLadderRenderMode() === "auto" &&
    typeof Worker !== "undefined" &&
    typeof OffscreenCanvas !== "undefined" &&
    typeof HTMLCanvasElement !== "undefined" &&
    "transferControlToOffscreen" in HTMLCanvasElement.prototype
  );
}

function randomId(prefix: string): string {
  return prefix + Math.random().toString(36).slice(2, 12);
}

function post(msg: GridWorkerMessage, transfer: Transferable[] = []): void {
  worker?.postMessage(msg, transfer);
}

function startWorker(): void {
  if (worker) return;
  const w = new Worker(new URL("./gridWorker.ts", import.meta.url), { type: "module" });
  w.addEventListener("error", (e: ErrorEvent) => {
    e.preventDefault();
    console.error(
      "[ladder] grid worker failed — drawing on the main thread:",
      e.message || String(e.error ?? "unknown error"),
    );
    broken = true;
    w.terminate();
    if (worker === w) worker = null;
    for (const timer of pendingDetach.values()) clearTimeout(timer);
    pendingDetach.clear();
    notifyMode();
  });
  worker = w;
  post({ type: "font", family: "JetBrains Mono", weight: "400", url: monoFontUrl });
}

/** The surface id the element paints under, or null when the caller paints it itself. An element
 *  can hand over its drawing control only once, so a remount of the same element gets its old id
 *  back; an element whose hand-over fails gets a dead id and stays blank. */
export function attachLadderCanvas(canvas: HTMLCanvasElement): string | null {
  const known = surfaceOf.get(canvas);
  if (known !== undefined) {
    const timer = pendingDetach.get(known);
    if (timer !== undefined) clearTimeout(timer);
    pendingDetach.delete(known);
    return known;
  }
  if (!workerRenderingAvailable()) return null;
  let offscreen: OffscreenCanvas;
  try {
    offscreen = canvas.transferControlToOffscreen();
  } catch {
    const dead = randomId("dead-");
    surfaceOf.set(canvas, dead);
    return dead;
  }
  const id = randomId("ldr-");
  surfaceOf.set(canvas, id);
  startWorker();
  post({ type: "attach", id, canvas: offscreen }, [offscreen]);
  return id;
}

export function sendLadderFrame(id: string, frame: GridFrame): void {
  if (id.startsWith("dead-") || !worker) return;
  post({ type: "frame", id, frame });
}

/** Forgets the surface 30 s from now, unless its element is attached again before. */
export function detachLadderCanvas(id: string): void {
  if (id.startsWith("dead-") || !worker) return;
  const old = pendingDetach.get(id);
  if (old !== undefined) clearTimeout(old);
  pendingDetach.set(
    id,
    setTimeout(() => {
      pendingDetach.delete(id);
      post({ type: "detach", id });
    }, DETACH_DELAY_MS),
  );
}
