import { describe, expect, it } from "vitest";
import type uPlot from "uplot";
import type { LiqHeatCache } from "./liqHeatmap";
import { liqHeatPlugin, type LiqHeatHolder } from "./liqHeatPlugin";

/** A plot 1000 px wide from x 50 and 400 high from y 10: one second a pixel from t = 0, and
 *  prices 100 (top) to 0 (bottom). */
function fakePlot() {
  const calls: unknown[][] = [];
  const ctx = {
    save: () => {},
    restore: () => {},
    beginPath: () => {},
    clip: () => {},
    rect: (...a: number[]) => calls.push(["clip", ...a]),
    drawImage: (...a: unknown[]) => calls.push(["image", ...a.slice(1)]),
    imageSmoothingEnabled: true,
  };
  const u = {
    bbox: { left: 50, top: 10, width: 1000, height: 400 },
    ctx,
    valToPos: (v: number, scale: string) => (scale === "x" ? 50 + v : 10 + (100 - v) * 4),
  } as unknown as uPlot;
  return { u, calls, ctx };
}

const cache = (segments: LiqHeatCache["segments"]): LiqHeatCache => ({
  pixels: new Uint8ClampedArray(4),
  cols: 20,
  bins: 8,
  pMin: 20,
  pMax: 80,
  ts0: 0,
  tsLast: 2000,
  halfBar: 30,
  segments,
});

const paint = (holder: LiqHeatHolder) => {
  const p = fakePlot();
  const plugin = liqHeatPlugin(holder, () => ({}) as CanvasImageSource);
  (plugin.hooks.draw as (u: uPlot) => void)(p.u);
  return p;
};

describe("painting the heat map", () => {
  it("copies each run between its half-bar edges and the map's prices, clipped to the price pane", () => {
    const { calls, ctx } = paint({
      value: cache([
        { c0: 0, c1: 4, t0: 100, t1: 340 },
        { c0: 5, c1: 19, t0: 600, t1: 1440 },
      ]),
      smooth: false,
    });
    expect(calls).toEqual([
      // The plot less its bottom 15 % (the volume pane).
      ["clip", 50, 10, 1000, 340],
      // Source columns 0–4, all 8 rows, to x 120–420 and y of 80 (90) to 20 (330).
      ["image", 0, 0, 5, 8, 120, 90, 300, 240],
      ["image", 5, 0, 15, 8, 620, 90, 900, 240],
    ]);
    expect(ctx.imageSmoothingEnabled).toBe(false);
  });

  it.each([
    ["a run wholly left of the plot", { c0: 0, c1: 4, t0: -400, t1: -40 }],
    ["a run wholly right of the plot", { c0: 0, c1: 4, t0: 1040, t1: 1400 }],
  ])("skips %s", (_what, segment) => {
    const { calls } = paint({ value: cache([segment]), smooth: true });
    expect(calls.filter((c) => c[0] === "image")).toEqual([]);
  });

  it("smooths the cells only when switched on, and paints nothing without a map", () => {
    expect(paint({ value: cache([]), smooth: true }).ctx.imageSmoothingEnabled).toBe(true);
    expect(paint({ value: null, smooth: true }).calls).toEqual([]);
  });
});
