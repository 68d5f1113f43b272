// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type uPlot from "uplot";
import { rulerTexts } from "./ruler";
import {
  priceAxisFactor,
  regionAt,
  scaleAround,
  timeAxisFactor,
  zoomPanPlugin,
  type PriceRange,
} from "./zoomPanPlugin";

describe("axis scaling and the ruler's texts", () => {
  it.each([
    // Down the price axis widens the range, up narrows it, never below a tenth.
    ["price axis, 50 px down", scaleAround([90, 110], priceAxisFactor(50), 0), [87, 113]],
    ["price axis, 50 px up", scaleAround([90, 110], priceAxisFactor(-50), 0), [93, 107]],
    ["price axis, far up", scaleAround([90, 110], priceAxisFactor(-1000), 0), [99, 101]],
    // Right along the time axis narrows time, left widens it, never below the fewest bars.
    ["time axis, 50 px right", scaleAround([0, 1000], timeAxisFactor(50), 480), [150, 850]],
    ["time axis, 50 px left", scaleAround([0, 1000], timeAxisFactor(-50), 480), [-150, 1150]],
    ["time axis, far right", scaleAround([0, 1000], timeAxisFactor(500), 480), [260, 740]],
  ] as const)("%s", (_, got, want) => {
    expect(got[0]).toBeCloseTo(want[0], 9);
    expect(got[1]).toBeCloseTo(want[1], 9);
  });

  it.each([
    [400, 150, "plot"],
    [850, 150, "price"],
    [400, 320, "time"],
    // The corner below the price axis is neither axis.
    [850, 320, null],
  ] as const)("the pointer at %i, %i is over %s", (x, y, region) => {
    expect(regionAt({ left: 0, top: 0, right: 800, bottom: 300 }, x, y)).toBe(region);
  });

  it.each([
    [100, 101.5, "+1.500%  101.5000"],
    [100, 99, "-1.000%  99.0000"],
    [0.012345, 0.012345, "+0.000%  0.0123"],
  ])("from %f to %f reads %s", (from, to, end) => {
    const texts = rulerTexts({ fromTime: 0, fromPrice: from, toTime: 0, toPrice: to });
    expect(texts.end).toBe(end);
    expect(texts.start).toBe(from.toFixed(4));
  });
});

/** The chart library as the plugin sees it: an overlay of `width` × 300 CSS pixels at the page's
 *  origin inside the chart's root, linear scales, and a canvas that records the texts drawn. */
function fakePlot(width: number, plugin: uPlot.Plugin) {
  const root = document.createElement("div");
  const over = document.createElement("div");
  root.appendChild(over);
  document.body.appendChild(root);
  let w = width;
  Object.defineProperty(over, "clientWidth", { get: () => w });
  Object.defineProperty(over, "clientHeight", { get: () => 300 });
  over.getBoundingClientRect = () =>
    ({ left: 0, top: 0, right: w, bottom: 300, width: w, height: 300 }) as DOMRect;
  const texts: string[] = [];
  const ctx = new Proxy(
    {
      fillText: (t: string) => texts.push(t),
      measureText: () => ({ width: 40 }),
      canvas: { width },
    },
    {
      get: (target, key) => (key in target ? target[key as keyof typeof target] : () => {}),
      set: () => true,
    },
  );
  // 1,000 one-minute bars.
  const ts = Array.from({ length: 1000 }, (_, i) => i * 60);
  const scales = { x: { min: 30_000, max: 42_000 }, y: { min: 90, max: 110 } };
  const u = {
    root,
    over,
    ctx,
    width,
    bbox: { left: 0, top: 0, width, height: 300 },
    data: [ts],
    scales,
    posToVal: (pos: number, key: "x" | "y") =>
      key === "x"
        ? scales.x.min + (pos / w) * (scales.x.max - scales.x.min)
        : scales.y.max - (pos / 300) * (scales.y.max - scales.y.min),
    valToPos: (v: number, key: "x" | "y") =>
      key === "x"
        ? ((v - scales.x.min) / (scales.x.max - scales.x.min)) * w
        : ((scales.y.max - v) / (scales.y.max - scales.y.min)) * 300,
    setScale: (key: "x" | "y", r: { min: number; max: number }) => {
      scales[key] = { min: r.min, max: r.max };
    },
    batch: (f: () => void) => f(),
    redraw: () => {
      texts.length = 0;
      (plugin.hooks.draw as (u: unknown) => void)(u);
    },
  };
  (plugin.hooks.ready as (u: unknown) => void)(u);
  const resize = (next: number) => {
    w = next;
    (plugin.hooks.setSize as (u: unknown) => void)(u);
  };
  return { u, root, over, scales, texts, resize };
}

const mouse = (target: EventTarget, type: string, x: number, y: number, button = 0) =>
  target.dispatchEvent(
    new MouseEvent(type, { clientX: x, clientY: y, button, bubbles: true, cancelable: true }),
  );

describe("the chart's pointer", () => {
  const frames: FrameRequestCallback[] = [];
  const flush = () => frames.splice(0).forEach((f) => f(0));
  beforeEach(() => {
    vi.stubGlobal("requestAnimationFrame", (f: FrameRequestCallback) => frames.push(f));
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    frames.length = 0;
    document.body.innerHTML = "";
  });

  it("holds a ruler with the middle button and drops it on release", () => {
    const price: PriceRange = { manual: null };
    const { over, texts } = fakePlot(800, zoomPanPlugin({}, price));
    const press = new MouseEvent("mousedown", {
      clientX: 100,
      clientY: 150,
      button: 1,
      bubbles: true,
      cancelable: true,
    });
    over.dispatchEvent(press);
    // The page's middle-click scrolling stays off.
    expect(press.defaultPrevented).toBe(true);
    mouse(window, "mousemove", 400, 120, 1);
    mouse(window, "mousemove", 500, 135, 1);
    flush();
    // Pressed at 100 (the middle of 90..110), the pointer 15 px up: 101, +1 %.
    expect(texts).toEqual(["100.0000", "+1.000%  101.0000"]);
    mouse(window, "mouseup", 500, 135, 1);
    flush();
    expect(texts).toEqual([]);
    // The view did not move.
    expect(price.manual).toBeNull();
  });

  it("scales an axis dragged on it, around its centre", () => {
    const price: PriceRange = { manual: null };
    const plot = fakePlot(800, zoomPanPlugin({}, price));
    // 50 px down the price axis: the range widens by 30 %.
    mouse(plot.root, "mousedown", 830, 100);
    mouse(window, "mousemove", 830, 150);
    mouse(window, "mouseup", 830, 150);
    flush();
    expect(plot.scales.y.min).toBeCloseTo(87, 9);
    expect(plot.scales.y.max).toBeCloseTo(113, 9);
    expect(price.manual).toEqual([plot.scales.y.min, plot.scales.y.max]);
    // Far right along the time axis: a tenth of the 200 bars, then never fewer than 8 bars.
    for (const span of [20 * 60, 8 * 60]) {
      mouse(plot.root, "mousedown", 400, 320);
      mouse(window, "mousemove", 900, 320);
      mouse(window, "mouseup", 900, 320);
      flush();
      expect(plot.scales.x.max - plot.scales.x.min).toBe(span);
    }
    expect((plot.scales.x.max + plot.scales.x.min) / 2).toBe(36_000);
    // A double-click on the price axis resets: the last 100 bars, the price fitted again.
    mouse(plot.root, "dblclick", 830, 100);
    flush();
    expect(price.manual).toBeNull();
    expect(plot.scales.x).toEqual({ min: 999 * 60 - 99 * 60, max: 999 * 60 + 12 * 60 });
  });

  it.each([
    // A reset on a plot too narrow to count its bars is redone at the plot's real width, once.
    { name: "redone at the real width", movedBetween: false, after: [900 * 60, 1011 * 60] },
    // Unless the trader moved the view in the meantime.
    { name: "kept once the trader moved", movedBetween: true, after: null },
  ])("a reset on a narrow plot: $name", ({ movedBetween, after }) => {
    const price: PriceRange = { manual: null };
    const plot = fakePlot(0, zoomPanPlugin({}, price));
    mouse(plot.over, "dblclick", 0, 0);
    flush();
    // Width unknown: a quarter of the bars.
    expect(plot.scales.x.min).toBe(999 * 60 - 249 * 60);
    if (movedBetween) {
      plot.over.dispatchEvent(new WheelEvent("wheel", { deltaY: -1, cancelable: true }));
      flush();
    }
    const before = { ...plot.scales.x };
    plot.resize(800);
    flush();
    expect(plot.scales.x).toEqual(after ? { min: after[0], max: after[1] } : before);
    // Only once.
    const settled = { ...plot.scales.x };
    plot.resize(900);
    flush();
    expect(plot.scales.x).toEqual(settled);
  });
});
