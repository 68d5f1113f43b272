// @vitest-environment jsdom
import type uPlot from "uplot";
import { afterEach, describe, expect, it, vi } from "vitest";
import { followPlot, plotFrame, type PlotFrame } from "./plotWatch";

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

  it("a plot shown again at the library's own size hands on its box as the page lays it out", () => {
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => {
      cb(0);
      return 0;
    });
    const watched: (() => void)[] = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(private readonly cb: () => void) {}
        observe() {
          watched.push(() => this.cb());
        }
        disconnect() {
          watched.length = 0;
        }
      },
    );
    // Mounted while its panel is hidden: the page measures nothing.
    const p = movablePlot();
    Object.assign(p.box, { width: 0, height: 0 });
    const frames: PlotFrame[] = [];
    const stop = followPlot(p.plot, p.container, (f) => frames.push(f));
    // Shown again: the library's size did not change, so it fires nothing; the page's watch does.
    Object.assign(p.box, { width: 400, height: 300 });
    watched[0]!();
    expect(frames.at(-1)).toMatchObject({ width: 400, height: 300 });
    stop();
    expect(watched).toHaveLength(0);
  });

  it("a plot read while its section grows in is handed on in the container's own pixels", () => {
    const p = movablePlot();
    // Scaled to 0.97 about the container's corner, as an entrance animation does.
    const scaled = { left: 100, top: 50 };
    p.container.getBoundingClientRect = () => ({ ...scaled, width: 970, height: 776 }) as DOMRect;
    Object.defineProperty(p.container, "offsetWidth", { value: 1000 });
    Object.defineProperty(p.container, "offsetHeight", { value: 800 });
    p.plot.over.getBoundingClientRect = () =>
      ({
        left: 100 + 10 * 0.97,
        top: 50 + 20 * 0.97,
        width: 400 * 0.97,
        height: 300 * 0.97,
      }) as DOMRect;
    const f = plotFrame(p.plot, p.container);
    expect([f.left, f.top, f.width, f.height].map((v) => Math.round(v * 1000) / 1000)).toEqual([
      10, 20, 400, 300,
    ]);
  });
});
