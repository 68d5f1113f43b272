// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { FRAME_HUB_KEY, FrameHub, type HubEnv } from "./frameHub";

/** A hand-driven environment: frames run when the test says, and the clock moves only when the
 *  test (or a draw) moves it. */
function manualEnv(withWatchdog = true) {
  let clock = 0;
  let nextHandle = 1;
  const frames = new Map<number, (t: number) => void>();
  const intervals = new Map<number, () => void>();
  const env: HubEnv = {
    now: () => clock,
    raf: (cb) => {
      const h = nextHandle++;
      frames.set(h, cb);
      return h;
    },
    caf: (h) => void frames.delete(h),
    ...(withWatchdog
      ? {
          setIntervalFn: (cb: () => void) => {
            const h = nextHandle++;
            intervals.set(h, cb);
            return h;
          },
          clearIntervalFn: (h: number) => void intervals.delete(h),
        }
      : {}),
  };
  return {
    env,
    advance(ms: number) {
      clock += ms;
    },
    /** Runs the pending animation frames at the current clock. */
    frame() {
      const due = [...frames.values()];
      frames.clear();
      for (const cb of due) cb(clock);
    },
    watchdogTick() {
      for (const cb of [...intervals.values()]) cb();
    },
    pendingFrames: () => frames.size,
    intervals: () => intervals.size,
  };
}

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe("frame hub", () => {
  it("runs surfaces by priority, equal priorities in registration order, one entry per id", () => {
    const m = manualEnv();
    const hub = new FrameHub(m.env);
    const order: string[] = [];
    const add = (id: string, priority: number, cls: "primary" | "secondary" = "primary") =>
      hub.register({ id, cls, priority, minIntervalMs: () => 0, draw: () => order.push(id) });
    add("study", 100, "secondary");
    add("tape", 15);
    add("chart-a", 10);
    add("ladder", 0);
    add("chart-b", 10);
    add("tape", 15); // a remount keeps one entry
    m.advance(16);
    m.frame();
    expect(order).toEqual(["ladder", "chart-a", "chart-b", "tape", "study"]);
  });

  it("draws a new surface on its first frame, then no more often than its interval", () => {
    const m = manualEnv();
    const hub = new FrameHub(m.env);
    const draws: number[] = [];
    hub.register({ id: "mini", minIntervalMs: () => 100, draw: (t) => draws.push(t) });
    for (let i = 0; i < 12; i++) {
      m.advance(16);
      m.frame();
    }
    expect(draws).toEqual([16, 128]);
  });

  it("draws a surface capped at the display rate on every frame despite timestamp jitter", () => {
    const m = manualEnv();
    const hub = new FrameHub(m.env);
    let draws = 0;
    hub.register({ id: "ladder", minIntervalMs: () => 1000 / 60, draw: () => draws++ });
    for (const dt of [16.6, 16.7, 16.6, 16.7, 16.6, 16.7]) {
      m.advance(dt);
      m.frame();
    }
    expect(draws).toBe(6);
  });

  it("adapts the budget to the frame cadence, ignores long gaps and never drops below 1/144 s", () => {
    const m = manualEnv();
    const hub = new FrameHub(m.env);
    hub.register({ id: "s", minIntervalMs: () => 0, draw: () => {} });
    m.advance(33);
    m.frame(); // first frame: no previous timestamp
    expect(hub.budgetMs).toBeCloseTo(1000 / 60);
    m.advance(33);
    m.frame();
    expect(hub.budgetMs).toBeCloseTo(0.8 * (1000 / 60) + 0.2 * 33);
    const before = hub.budgetMs;
    m.advance(1500); // a hidden window
    m.frame();
    expect(hub.budgetMs).toBe(before);
    for (let i = 0; i < 100; i++) {
      m.advance(1);
      m.frame();
    }
    expect(hub.budgetMs).toBeCloseTo(1000 / 144);
  });

  it("skips a secondary surface once 70 % of the budget is spent, and draws it next frame", () => {
    const m = manualEnv();
    const hub = new FrameHub(m.env);
    const drawn: string[] = [];
    let heavy = true;
    hub.register({
      id: "ladder",
      priority: 0,
      minIntervalMs: () => 0,
      draw: () => {
        drawn.push("ladder");
        if (heavy) m.advance(12); // 12 ms of a 16.7 ms budget
      },
    });
    hub.register({
      id: "pane",
      cls: "secondary",
      minIntervalMs: () => 0,
      draw: () => drawn.push("pane"),
    });
    hub.register({
      id: "tape",
      priority: 15,
      minIntervalMs: () => 0,
      draw: () => drawn.push("tape"),
    });
    m.frame();
    expect(drawn).toEqual(["ladder", "tape"]); // the primary tape always gets its turn
    drawn.length = 0;
    heavy = false;
    m.advance(16);
    m.frame();
    expect(drawn).toEqual(["ladder", "tape", "pane"]);
  });

  it("logs a throwing draw and goes on with the next surface", () => {
    const m = manualEnv();
    const hub = new FrameHub(m.env);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const drawn: string[] = [];
    hub.register({
      id: "bad",
      priority: 0,
      minIntervalMs: () => 0,
      draw: () => {
        throw new Error("boom");
      },
    });
    hub.register({ id: "good", minIntervalMs: () => 0, draw: () => drawn.push("good") });
    m.frame();
    expect(drawn).toEqual(["good"]);
    expect(error.mock.calls[0]?.[0]).toBe("[frameHub] surface bad draw threw");
  });

  it("survives a draw that unregisters another surface mid-walk", () => {
    const m = manualEnv();
    const hub = new FrameHub(m.env);
    let off: () => void = () => {};
    const drawn: string[] = [];
    hub.register({ id: "a", priority: 0, minIntervalMs: () => 0, draw: () => off() });
    off = hub.register({ id: "b", minIntervalMs: () => 0, draw: () => drawn.push("b") });
    m.frame();
    m.advance(16);
    m.frame();
    expect(hub.ids()).toEqual(["a"]);
    expect(drawn.length).toBeLessThanOrEqual(1);
  });

  it("the watchdog repaints every surface once frames have stalled for 500 ms", () => {
    const m = manualEnv();
    const hub = new FrameHub(m.env);
    const draws: number[] = [];
    hub.register({ id: "chart", minIntervalMs: () => 10_000, draw: (t) => draws.push(t) });
    m.advance(16);
    m.frame();
    m.advance(400);
    m.watchdogTick(); // 400 ms since the last frame: not stalled yet
    expect(draws).toEqual([16]);
    m.advance(200);
    m.watchdogTick();
    expect(draws).toEqual([16, 616]); // despite the 10 s interval
  });

  it("wake repaints at once, even surfaces whose interval has not passed", () => {
    const m = manualEnv();
    const hub = new FrameHub(m.env);
    const draws: string[] = [];
    hub.register({ id: "a", minIntervalMs: () => 1000, draw: () => draws.push("a") });
    hub.register({ id: "b", minIntervalMs: () => 1000, draw: () => draws.push("b") });
    m.advance(16);
    m.frame();
    m.advance(5);
    hub.wake();
    expect(draws).toEqual(["a", "b", "a", "b"]);
  });

  it("stops the loop and the watchdog with the last surface and restarts on the next", () => {
    const m = manualEnv();
    const hub = new FrameHub(m.env);
    const off = hub.register({ id: "a", minIntervalMs: () => 0, draw: () => {} });
    expect(m.pendingFrames()).toBe(1);
    expect(m.intervals()).toBe(1);
    off();
    expect(m.pendingFrames()).toBe(0);
    expect(m.intervals()).toBe(0);
    hub.wake(); // nothing registered: nothing runs
    hub.register({ id: "b", minIntervalMs: () => 0, draw: () => {} });
    expect(m.pendingFrames()).toBe(1);
  });

  it("has no watchdog without a real interval timer", () => {
    const m = manualEnv(false);
    const hub = new FrameHub(m.env);
    hub.register({ id: "a", minIntervalMs: () => 0, draw: () => {} });
    expect(m.intervals()).toBe(0);
  });

  it('with "ht.frameHub" = "off" a surface runs its own loop and a throw does not stop it', () => {
    localStorage.setItem(FRAME_HUB_KEY, "off");
    const m = manualEnv();
    const hub = new FrameHub(m.env, true);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    let calls = 0;
    const off = hub.register({
      id: "ladder-1",
      minIntervalMs: () => 0,
      draw: () => {
        calls++;
        throw new Error("boom");
      },
    });
    expect(hub.ids()).toEqual([]);
    m.advance(16);
    m.frame();
    m.advance(16);
    m.frame();
    expect(calls).toBe(2);
    expect(error.mock.calls[0]?.[0]).toBe("[frameHub:bypass ladder-1]");
    off();
    expect(m.pendingFrames()).toBe(0);
  });
});
