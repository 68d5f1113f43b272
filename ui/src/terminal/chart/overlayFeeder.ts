// The one feeder of the chart's timed overlays: each runs only while its switch is on, computes
// at once when switched on or when its inputs change, then on its cadence; a tick whose inputs
// did not change computes nothing, and switching off empties the overlay's holder and repaints.

export interface Holder<T> {
  value: T | null;
}

export interface TimedOverlay<T> {
  on: () => boolean;
  /** A key of what the computation reads; null = not ready yet; undefined = recompute always. */
  inputs: () => string | null | undefined;
  compute: () => T;
  cadenceMs: number;
  holder: Holder<T>;
  repaint: () => void;
}

export interface FeederTimers {
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
}

const windowTimers: FeederTimers = {
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
};

export interface FeederHandle {
  /** Call when the switch or the inputs may have changed. */
  refresh: () => void;
  stop: () => void;
}

export function feedOverlay<T>(
  o: TimedOverlay<T>,
  timers: FeederTimers = windowTimers,
): FeederHandle {
  let timer: unknown = null;
  let lastKey: string | null = null;

  const run = () => {
    if (!o.on()) return;
    const key = o.inputs();
    if (key === null) return;
    if (key !== undefined && key === lastKey) return;
    lastKey = key ?? null;
    o.holder.value = o.compute();
    o.repaint();
  };

  const stop = () => {
    if (timer !== null) timers.clearInterval(timer);
    timer = null;
  };

  return {
    refresh: () => {
      if (!o.on()) {
        stop();
        lastKey = null;
        if (o.holder.value !== null) {
          o.holder.value = null;
          o.repaint();
        }
        return;
      }
      run();
      if (timer === null) timer = timers.setInterval(run, o.cadenceMs);
    },
    stop,
  };
}
