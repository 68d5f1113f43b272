// The frame-rate ceiling of every canvas surface: by default the measured refresh rate of the
// display, or a fixed rate the trader chooses.

export const PERF_KEY = "ht.perf.v2";
export const FPS_OPTIONS = [30, 45, 60, 90, 120, 144, 165, 240] as const;
export type PerfMode = "auto" | "fixed";

export interface PerfSettings {
  mode: PerfMode;
  /** One of FPS_OPTIONS, or 0 for unlimited. */
  fixedFps: number;
}

const DEFAULTS: PerfSettings = { mode: "auto", fixedFps: 60 };

function validFps(v: unknown): v is number {
  return v === 0 || (FPS_OPTIONS as readonly unknown[]).includes(v);
}

export function parsePerfSettings(text: string | null): PerfSettings {
  if (text === null) return { ...DEFAULTS };
  try {
    const raw: unknown = JSON.parse(text);
    const obj = typeof raw === "object" && raw !== null ? (raw as Record<string, unknown>) : {};
    return {
      mode: obj.mode === "fixed" ? "fixed" : "auto",
      fixedFps: validFps(obj.fixedFps) ? obj.fixedFps : 60,
    };
  } catch {
    return { ...DEFAULTS };
  }
}

function load(): PerfSettings {
  try {
    return parsePerfSettings(localStorage.getItem(PERF_KEY));
  } catch {
    return { ...DEFAULTS };
  }
}

let settings = load();
let measuredHz: number | null = null;
const listeners = new Set<() => void>();

function store(next: PerfSettings): void {
  settings = next;
  try {
    localStorage.setItem(PERF_KEY, JSON.stringify(next));
  } catch {
    // Kept in memory for this page.
  }
  for (const l of [...listeners]) l();
}

export function getPerfSettings(): PerfSettings {
  return settings;
}

export function setPerfMode(mode: PerfMode): void {
  store({ ...settings, mode });
}

export function setFixedFps(fps: number): void {
  store({ mode: "fixed", fixedFps: validFps(fps) ? fps : 60 });
}

export function subscribePerfSettings(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function targetFps(): number {
  if (settings.mode === "fixed") return settings.fixedFps === 0 ? 1000 : settings.fixedFps;
  return measuredHz ?? 60;
}

/** Minimum time between frames of a ladder, tape or chart; 0 means unlimited. */
export function primaryFrameMs(): number {
  const fps = targetFps();
  return fps >= 1000 ? 0 : 1000 / fps;
}

/** The same for the chart's secondary overlays, which never exceed 30 frames a second. */
export function secondaryFrameMs(): number {
  return Math.max(primaryFrameMs(), 1000 / 30);
}

const STANDARD_RATES = [30, 48, 50, 60, 72, 75, 90, 100, 120, 144, 165, 240, 360];

/** The display rate from frame intervals, from the short end (frames come late, never early);
 *  null with too few usable intervals. */
export function hzFromDeltas(deltas: readonly number[]): number | null {
  const kept = deltas.filter((d) => d > 0.5 && d < 1000).sort((a, b) => a - b);
  if (kept.length < 8) return null;
  const interval = kept[Math.floor(kept.length * 0.1)] as number;
  const raw = 1000 / interval;
  let best = STANDARD_RATES[0] as number;
  for (const rate of STANDARD_RATES) {
    // Strictly nearer only, so a tie keeps the lower rate.
    if (Math.abs(rate - raw) < Math.abs(best - raw)) best = rate;
  }
  return Math.max(60, best);
}

function measure(): void {
  const deltas: number[] = [];
  let last: number | null = null;
  const frame = (t: number) => {
    if (last !== null) deltas.push(t - last);
    last = t;
    if (deltas.length < 60) {
      requestAnimationFrame(frame);
      return;
    }
    const hz = hzFromDeltas(deltas);
    if (hz === null) return;
    measuredHz = hz;
    for (const l of [...listeners]) l();
  };
  requestAnimationFrame(frame);
}

let measuring = false;

/** Measures the display rate once per page, 4 s after load, while the page is visible. */
export function startRefreshRateMeasurement(): void {
  if (measuring || typeof document === "undefined") return;
  measuring = true;
  setTimeout(() => {
    if (document.visibilityState === "visible") {
      measure();
      return;
    }
    document.addEventListener("visibilitychange", () => measure(), { once: true });
  }, 4000);
}
