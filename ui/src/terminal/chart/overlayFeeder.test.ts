import { describe, expect, it } from "vitest";
import { feedOverlay, type FeederTimers, type TimedOverlay } from "./overlayFeeder";

/** Timers moved by hand. */
function manualTimers() {
  const live = new Map<number, () => void>();
  let next = 1;
  const timers: FeederTimers = {
    setInterval: (fn) => {
      live.set(next, fn);
      return next++;
    },
    clearInterval: (h) => live.delete(h as number),
  };
  return { timers, fire: () => [...live.values()].forEach((f) => f()), live };
}

function overlay(initialKey: string | null | undefined) {
  const state = { on: false, key: initialKey, computed: 0, repaints: 0 };
  const o: TimedOverlay<number> = {
    on: () => state.on,
    inputs: () => state.key,
    compute: () => ++state.computed,
    cadenceMs: 1500,
    holder: { value: null },
    repaint: () => state.repaints++,
  };
  return { o, state };
}

describe("the timed-overlay feeder", () => {
  it("computes at once on switch-on, then only on ticks whose inputs changed", () => {
    const { timers, fire } = manualTimers();
    const { o, state } = overlay("a");
    const f = feedOverlay(o, timers);
    f.refresh();
    expect(state.computed).toBe(0);
    state.on = true;
    f.refresh();
    expect([state.computed, o.holder.value]).toEqual([1, 1]);
    fire();
    fire();
    expect(state.computed).toBe(1);
    state.key = "b";
    fire();
    expect(state.computed).toBe(2);
  });

  it("switching off empties the holder and repaints at once, and stops the ticks", () => {
    const { timers, fire, live } = manualTimers();
    const { o, state } = overlay("a");
    const f = feedOverlay(o, timers);
    state.on = true;
    f.refresh();
    state.on = false;
    const repaints = state.repaints;
    f.refresh();
    expect(o.holder.value).toBeNull();
    expect(state.repaints).toBe(repaints + 1);
    expect(live.size).toBe(0);
    // On again with the same inputs: computed afresh.
    state.on = true;
    f.refresh();
    expect(state.computed).toBe(2);
    fire();
    expect(state.computed).toBe(2);
  });

  it.each([
    ["not ready", null, 0],
    ["always", undefined, 3],
  ])("inputs %s: %s", (_name, key, want) => {
    const { timers, fire } = manualTimers();
    const { o, state } = overlay(key);
    const f = feedOverlay(o, timers);
    state.on = true;
    f.refresh();
    fire();
    fire();
    expect(state.computed).toBe(want);
  });
});
