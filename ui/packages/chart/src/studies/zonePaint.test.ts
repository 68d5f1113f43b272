import { beforeAll, describe, expect, it } from "vitest";
import type uPlot from "uplot";
import { setChartAdapter } from "../adapter";
import { RecordingCanvas } from "../testing/recordingCanvas";
import type { AccumBox } from "./accumulation";
import type { GravityMap } from "./gravity";
import { gravityLines, gravityPlugin } from "./gravityPlugin";
import type { OrderBlock } from "./orderBlocks";
import {
  accumulationLines,
  accumulationPlugin,
  orderBlockLines,
  orderBlockPlugin,
  pivotZonesPlugin,
  springUtadPlugin,
} from "./zonePlugins";

const C = { bull: "#00ff00", bear: "#ff0000", mid: "#808080", warn: "#ffaa00", acc: "#00ffaa" };
const T0 = 1_700_000_000;
const times = Array.from({ length: 40 }, (_, i) => T0 + i * 60);

beforeAll(() => {
  setChartAdapter({ colors: () => C, klines: async () => [], dailyBars: async () => [] });
});

/** A plot 400 × 200 px: bar i at x = 10 i, prices 110 (top) to 90 (bottom); the volume band
 *  takes the bottom 30 px (prices under 93). */
function chart() {
  const ctx = new RecordingCanvas();
  const u = {
    ctx,
    bbox: { left: 0, top: 0, width: 400, height: 200 },
    data: [times],
    valToPos: (v: number, scale: string) =>
      scale === "y" ? ((110 - v) / 20) * 200 : ((v - T0) / 60) * 10,
  };
  return { ctx, u: u as unknown as uPlot };
}

function paint(plugin: uPlot.Plugin, u: uPlot): void {
  for (const draw of (plugin.hooks.draw ?? []) as ((u: uPlot) => void)[]) draw(u);
}

const block = (idx: number, high: number, mitigatedIdx: number | null): OrderBlock => ({
  idx,
  displacementIdx: idx + 1,
  kind: "bullish",
  high,
  low: high - 1,
  mitigatedIdx,
});

describe("zone painters", () => {
  it("draws an active order block to the right edge, a mitigated one to its mitigation bar, and skips one under the price band", () => {
    const { ctx, u } = chart();
    const blocks = [block(5, 105, null), block(10, 100, 20), block(12, 92, null)];
    paint(orderBlockPlugin({ value: { blocks, times } }), u);
    expect(ctx.fillRects.map((r) => [r.x, r.w, r.color])).toEqual([
      [50, 350, "rgba(0,255,0,0.14)"],
      [100, 100, "rgba(0,255,0,0.06)"],
    ]);
    expect(ctx.texts.map((t) => [t.text, t.x])).toEqual([
      ["OB+", 53],
      ["OB+", 103],
    ]);
    expect(ctx.clips).toBe(1);
  });

  it("keeps Spring and UTAD badges inside the plot at its edges", () => {
    const { ctx, u } = chart();
    const events = [
      { idx: 0, kind: "spring" as const, levelPrice: 96, wickPrice: 95 },
      { idx: 39, kind: "utad" as const, levelPrice: 104, wickPrice: 105 },
    ];
    paint(springUtadPlugin({ value: { events, times } }), u);
    // "SPRING" is 44 px wide and "UTAD" 32 px: pushed in from x = 0 and x = 390.
    expect(ctx.texts.map((t) => [t.text, t.x])).toEqual([
      ["SPRING", 22],
      ["UTAD", 384],
    ]);
    const stems = ctx.paths.filter((p) => p.op === "stroke" && p.moves.length === 1);
    expect(stems.map((p) => [p.moves[0], p.lines[0]])).toEqual([
      [
        [0, 150],
        [0, 166],
      ],
      [
        [390, 50],
        [390, 34],
      ],
    ]);
  });

  it("draws an active accumulation box to the newest bar and bounds older boxes by the loaded bars", () => {
    const { ctx, u } = chart();
    const box = (startSec: number, endSec: number, active: boolean): AccumBox => ({
      top: 104,
      bottom: 100,
      startIdx: 0,
      endIdx: 1,
      exitIdx: active ? -1 : 2,
      startSec,
      endSec,
      active,
      breakout: active ? null : "up",
    });
    const zones = [
      box(T0 - 99_999, T0 - 50_000, false),
      box(T0 - 60_000, T0 + 120, false),
      box(T0 + 300, T0 + 600, true),
    ];
    paint(accumulationPlugin({ value: { zones } }), u);
    const fills = ctx.paths.filter((p) => p.op === "fill");
    const xs = (p: (typeof fills)[number]) => p.lines.map(([x]) => x);
    expect(fills.map((p) => [Math.min(...xs(p)), Math.max(...xs(p))])).toEqual([
      [0, 20],
      [50, 390],
    ]);
  });

  it("draws pivot zones from their pivot bar (never left of the plot) and skips one at the right edge", () => {
    const { ctx, u } = chart();
    const zone = (startIdx: number, price: number) => ({
      type: "resistance" as const,
      price,
      top: price + 0.5,
      btm: price - 0.5,
      startIdx,
      active: true,
    });
    const zones = [zone(5, 105), zone(6, 105.5)];
    const setups = [
      { side: "LONG" as const, nearest: zones[0]!, cluster: zones, clusterCount: 2, bandPct: 0.7 },
    ];
    paint(pivotZonesPlugin({ value: { zones: [...zones, zone(40, 106)], setups, times } }), u);
    expect(ctx.fillRects.map((r) => [r.x, r.w, r.color])).toEqual([
      [50, 350, "rgba(255,0,0,0.16)"],
      [60, 340, "rgba(255,0,0,0.16)"],
    ]);
    expect(ctx.texts.map((t) => t.text.slice(0, 2))).toEqual(["▲ ", "▲ "]);
  });
});

describe("gravity painter", () => {
  const gap = {
    dir: "bull" as const,
    top: 102,
    bot: 100,
    bornIdx: 7,
    fillFrac: 0.5,
    dead: false,
    deadIdx: null,
    bprWith: null,
  };
  const map: GravityMap = {
    magnets: [],
    fvgs: [gap],
    bprs: [],
    auras: [],
    baits: [],
    nearestFvg: gap,
    lastPrice: 104,
  };

  it.each([
    ["bridges price to the nearest gap's middle", true, 1],
    ["draws no bridge without the ray", false, 0],
  ])("%s", (_name, showRay, count) => {
    const { ctx, u } = chart();
    paint(gravityPlugin({ value: { map, times, closes: [], daily: [] }, showRay }), u);
    const bridges = ctx.paths.filter((p) => p.dash.join() === "6,5");
    expect(bridges).toHaveLength(count);
    if (count === 1) {
      // From the last bar at the last price (y 60), bending at (390 + 70) / 2 + 0.2 × 10 to the
      // gap's middle (101, y 90), then on to the right edge.
      expect(bridges[0]!.moves).toEqual([[390, 60]]);
      expect(bridges[0]!.lines).toEqual([
        [232, 90],
        [400, 90],
      ]);
    }
    // The gap's cloud starts at its born bar and is labelled in its top-left corner.
    expect(ctx.fillRects[0]).toMatchObject({ x: 70, w: 330, y: 80, h: 20 });
    expect(ctx.texts[0]).toMatchObject({ text: "FVG", x: 73, y: 83 });
  });
});

describe("level sources of the zones", () => {
  it("an order block's edges run from its bar to its mitigation bar with both bars' times", () => {
    const lines = orderBlockLines({ blocks: [block(5, 105, 9), block(7, 103, null)], times });
    expect(lines.map((l) => [l.price, l.from, l.to, l.times, l.label])).toEqual([
      [105, times[5], times[9], [times[5], times[6]], "OB+"],
      [104, times[5], times[9], [times[5], times[6]], "OB+"],
      [103, times[7], undefined, [times[7], times[8]], "OB+"],
      [102, times[7], undefined, [times[7], times[8]], "OB+"],
    ]);
  });

  it("an accumulation box that price left ends at its last bar; an active one runs on", () => {
    const box = (active: boolean): AccumBox => ({
      top: 104,
      bottom: 100,
      startIdx: 0,
      endIdx: 5,
      exitIdx: active ? -1 : 6,
      startSec: T0,
      endSec: T0 + 300,
      active,
      breakout: active ? null : "down",
    });
    const [done, , live] = accumulationLines({ zones: [box(false), box(true)] });
    expect([done!.to, done!.span]).toEqual([T0 + 300, [T0, T0 + 300]]);
    expect([live!.to, live!.from]).toEqual([undefined, T0]);
  });

  it("a gap's middle comes from its three bars; a day magnet from the last closed day", () => {
    const map: GravityMap = {
      magnets: [{ price: 108, label: "PDH", kind: "day", glow: 0.2 }],
      fvgs: [
        {
          dir: "bull",
          top: 102,
          bot: 100,
          bornIdx: 7,
          fillFrac: 0,
          dead: false,
          deadIdx: null,
          bprWith: null,
        },
      ],
      bprs: [],
      auras: [],
      baits: [],
      nearestFvg: null,
      lastPrice: 103,
    };
    const daily = [
      { time: T0 - 2 * 86_400, high: 109, low: 95 },
      { time: T0 - 86_400, high: 108, low: 96 },
    ];
    const lines = gravityLines({ map, times, closes: [], daily });
    expect(lines.map((l) => [l.label, l.price, l.from, l.times, l.span])).toEqual([
      ["FVG", 101, times[7], [times[5], times[6], times[7]], undefined],
      ["PDH", 108, undefined, undefined, [T0 - 86_400, T0]],
    ]);
  });
});
