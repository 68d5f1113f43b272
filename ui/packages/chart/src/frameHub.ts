// One animation-frame loop per window for every canvas surface (ladders, charts, tapes, study
// panes): surfaces run in priority order, each at most every `minIntervalMs`, and the secondary
// ones give way once most of the frame budget is spent. The hub only hands out turns; every
// surface keeps its own dirty check and paints nothing when nothing changed.

export type SurfaceClass = "primary" | "secondary";

export interface SurfaceSpec {
  id: string;
  cls?: SurfaceClass;
  /** Lower runs first; equal priorities keep registration order. */
  priority?: number;
  /** Asked every frame, so a changed setting applies at once. */
  minIntervalMs: () => number;
  draw: (now: number) => void;
}

interface Surface {
  id: string;
  cls: SurfaceClass;
  priority: number;
  minIntervalMs: () => number;
  draw: (now: number) => void;
  last: number;
  seq: number;
}

/** The hub's clock and scheduler, injectable so that tests drive frames by hand. */
export interface HubEnv {
  now: () => number;
  raf: (cb: (t: number) => void) => number;
  caf: (handle: number) => void;
  setIntervalFn?: (cb: () => void, ms: number) => number;
  clearIntervalFn?: (handle: number) => void;
}

export const FRAME_HUB_KEY = "ht.frameHub";
const BUDGET_FLOOR_MS = 1000 / 144;
const SLICE_AT = 0.7;
const WATCHDOG_MS = 500;
/** Frame timestamps jitter by fractions of a millisecond: a surface capped at the display's own
 *  rate would otherwise miss every frame that came a hair early and paint at half the rate. */
const PACING_SLACK_MS = 1;

function defaultEnv(): HubEnv {
  const now = () =>
    typeof performance !== "undefined" && typeof performance.now === "function"
      ? performance.now()
      : Date.now();
  const hasRaf = typeof requestAnimationFrame === "function";
  return {
    now,
    raf: hasRaf
      ? (cb) => requestAnimationFrame(cb)
      : (cb) => setTimeout(() => cb(Date.now()), 16) as unknown as number,
    caf: hasRaf ? (h) => cancelAnimationFrame(h) : (h) => clearTimeout(h),
    setIntervalFn: (cb, ms) => setInterval(cb, ms) as unknown as number,
    clearIntervalFn: (h) => clearInterval(h),
  };
}

export type FrameHubMode = "shared" | "own";

export function getFrameHubMode(): FrameHubMode {
  try {
    return localStorage.getItem(FRAME_HUB_KEY) === "off" ? "own" : "shared";
  } catch {
    return "shared";
  }
}

export function setFrameHubMode(mode: FrameHubMode): void {
  try {
    if (mode === "own") localStorage.setItem(FRAME_HUB_KEY, "off");
    else localStorage.removeItem(FRAME_HUB_KEY);
  } catch {
    // Storage unavailable: the mode reads as shared.
  }
}

export class FrameHub {
  private surfaces: Surface[] = [];
  private pending: number | null = null;
  private watchdog: number | null = null;
  private frameStart = 0;
  private prevFrame = 0;
  private seq = 0;
  budgetMs = 1000 / 60;

  constructor(
    private readonly env: HubEnv = defaultEnv(),
    private readonly honourMode = false,
  ) {}

  register(spec: SurfaceSpec): () => void {
    if (this.honourMode && getFrameHubMode() === "own") return this.ownLoop(spec);
    const cls = spec.cls ?? "primary";
    const entry: Surface = {
      id: spec.id,
      cls,
      priority: spec.priority ?? (cls === "primary" ? 10 : 100),
      minIntervalMs: spec.minIntervalMs,
      draw: spec.draw,
      last: -Infinity,
      seq: this.seq++,
    };
    this.surfaces = this.surfaces.filter((s) => s.id !== spec.id);
    this.surfaces.push(entry);
    this.surfaces.sort((a, b) => a.priority - b.priority || a.seq - b.seq);
    this.start();
    return () => {
      // A later registration under the same id is not this one's to remove.
      if (this.surfaces.includes(entry)) this.unregister(spec.id);
    };
  }

  unregister(id: string): void {
    this.surfaces = this.surfaces.filter((s) => s.id !== id);
    if (this.surfaces.length === 0) this.stop();
  }

  /** Every surface repaints now, whatever its interval. */
  wake(): void {
    if (this.surfaces.length === 0) return;
    for (const s of this.surfaces) s.last = -Infinity;
    this.tick(this.env.now());
  }

  tick(now: number): void {
    this.frameStart = this.env.now();
    if (this.prevFrame !== 0) {
      const dt = now - this.prevFrame;
      // A long gap (a hidden window) says nothing about the display's cadence.
      if (dt > 0 && dt < 1000) {
        this.budgetMs = Math.max(BUDGET_FLOOR_MS, 0.8 * this.budgetMs + 0.2 * dt);
      }
    }
    this.prevFrame = now;
    // A draw may unmount a panel and remove surfaces meanwhile.
    for (const s of [...this.surfaces]) {
      if (now - s.last < s.minIntervalMs() - PACING_SLACK_MS) continue;
      if (s.cls === "secondary" && this.env.now() - this.frameStart > this.budgetMs * SLICE_AT) {
        continue;
      }
      s.last = now;
      try {
        s.draw(now);
      } catch (error) {
        console.error(`[frameHub] surface ${s.id} draw threw`, error);
      }
    }
  }

  /** Ids in the order they run; for diagnostics and tests. */
  ids(): string[] {
    return this.surfaces.map((s) => s.id);
  }

  private start(): void {
    if (this.pending !== null) return;
    const loop = (t: number) => {
      this.pending = this.env.raf(loop);
      this.tick(t);
    };
    this.pending = this.env.raf(loop);
    if (this.env.setIntervalFn && this.watchdog === null) {
      this.watchdog = this.env.setIntervalFn(() => {
        // Frames stalled on a window that is being looked at: paint anyway.
        if (this.env.now() - this.prevFrame > WATCHDOG_MS) this.wake();
      }, WATCHDOG_MS);
    }
  }

  private stop(): void {
    if (this.pending !== null) this.env.caf(this.pending);
    this.pending = null;
    if (this.watchdog !== null) this.env.clearIntervalFn?.(this.watchdog);
    this.watchdog = null;
  }

  /** The per-panel mode: a loop of the surface's own, without priority, budget or wake. */
  private ownLoop(spec: SurfaceSpec): () => void {
    let last = -Infinity;
    let handle: number | null = null;
    const loop = (t: number) => {
      handle = this.env.raf(loop);
      if (t - last < spec.minIntervalMs() - PACING_SLACK_MS) return;
      last = t;
      try {
        spec.draw(t);
      } catch (error) {
        console.error(`[frameHub:bypass ${spec.id}]`, error);
      }
    };
    handle = this.env.raf(loop);
    return () => {
      if (handle !== null) this.env.caf(handle);
      handle = null;
    };
  }
}

/** The window's one hub. It repaints everything as soon as a throttled or stalled window is
 *  looked at again. */
export const frameHub = new FrameHub(defaultEnv(), true);

if (typeof document !== "undefined" && typeof window !== "undefined") {
  document.addEventListener("visibilitychange", () => {
    if (!document.hidden) frameHub.wake();
  });
  window.addEventListener("focus", () => frameHub.wake());
}
