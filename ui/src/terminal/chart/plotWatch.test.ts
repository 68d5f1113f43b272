import type uPlot from "uplot";
import { afterEach, describe, expect, it, vi } from "vitest";
import { followPlot, type PlotFrame } from "./plotWatch";

afterEach(() => {
  vi.unstubAllGlobals();
});

/** A plot whose box and price scale the test moves, with the library's hook lists. */
function movablePlot() {
  const box = { left: 10, top: 20, width: 400, height: 300 };
  const scale = { min: 90, max: 110 };
  const over = document.createElement("div");
  const container = document.createElement("div");
  let reads = 0;
  over.getBoundingClientRect = () => {
    reads++;
    return { ...box } as DOMRect;
  };
  container.getBoundingClientRect = () =>
    ({ left: 0, top: 0, width: 1000, height: 800 }) as DOMRect;
  const hooks: Record<string, ((u: uPlot) => void)[]> = {};
  const plot = {
    over,
    hooks,
    valToPos: (v: number) => ((scale.max - v) / (scale.max - scale.min)) * box.height,
    posToVal: (y: number) => scale.max - (y / box.height) * (scale.max - scale.min),
  } as unknown as uPlot;
  const fire = (name: string) => {
    for (const f of hooks[name] ?? []) f(plot);
  };
  return { plot, container, box, scale, fire, reads: () => reads };
}

describe("following the plot", () => {
  it("a scale change hands a new frame on the new scale; only a resize reads the box again", () => {
    // The next animation frame at once: each hook call is one frame.
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => {
      cb(0);
      return 0;
    });
    const p = movablePlot();
    const frames: PlotFrame[] = [];
    const stop = followPlot(p.plot, p.container, (f) => frames.push(f));
    const readsAtStart = p.reads();

    p.scale.min = 100;
    p.scale.max = 120;
    p.fire("setScale");
    expect(frames).toHaveLength(1);
    expect(frames[0]!.yPos(110)).toBe(150);
    expect(p.reads()).toBe(readsAtStart);

    p.box.top = 60;
    p.box.height = 200;
    p.fire("setSize");
    expect(frames).toHaveLength(2);
    expect(frames[1]).not.toBe(frames[0]);
    expect([frames[1]!.top, frames[1]!.height]).toEqual([60, 200]);
    expect(frames[1]!.yPos(110)).toBe(100);

    // Repaints are followed only when asked for.
    p.fire("draw");
    expect(frames).toHaveLength(2);
    stop();
    p.fire("setScale");
    expect(frames).toHaveLength(2);
  });

  it("hook calls of one frame are handed on once, a resize among them included", () => {
    const queued: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => queued.push(cb));
    const p = movablePlot();
    const frames: PlotFrame[] = [];
    followPlot(p.plot, p.container, (f) => frames.push(f), true);
    p.fire("draw");
    p.box.width = 500;
    p.fire("setSize");
    p.fire("setScale");
    expect(queued).toHaveLength(1);
    queued[0]!(0);
    expect(frames.map((f) => f.width)).toEqual([500]);
  });
});
