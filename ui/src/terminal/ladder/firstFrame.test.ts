import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type FirstFrame = typeof import("./firstFrame");
let m: FirstFrame;

beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  m = await import("./firstFrame");
});
afterEach(() => vi.useRealTimers());

describe("a chart beside a ladder's first live frame", () => {
  it.each([
    ["no ladder waits: at once (the next task)", () => {}, 0],
    [
      "the waiting ladder paints live",
      (f: FirstFrame) => {
        f.ladderAwaitsFirstFrame();
        setTimeout(f.ladderPaintedLive, 120);
      },
      120,
    ],
    [
      "the waiting ladder closes",
      (f: FirstFrame) => setTimeout(f.ladderAwaitsFirstFrame(), 80),
      80,
    ],
    [
      "a waiting ladder never paints: after the bound",
      (f: FirstFrame) => f.ladderAwaitsFirstFrame(),
      1000,
    ],
  ] as const)("mounts when %s", async (_, setup, at) => {
    setup(m);
    let ready = -1;
    const start = Date.now();
    m.whenChartMayMount(() => (ready = Date.now() - start));
    await vi.advanceTimersByTimeAsync(2000);
    expect(ready).toBe(at);
  });

  it("after a ladder has painted live, charts mount at once and no ladder waits again", () => {
    m.ladderPaintedLive();
    expect(m.ladderHasPaintedLive()).toBe(true);
    m.ladderAwaitsFirstFrame();
    const ready = vi.fn();
    m.whenChartMayMount(ready);
    vi.advanceTimersByTime(0);
    expect(ready).toHaveBeenCalledOnce();
  });
});
