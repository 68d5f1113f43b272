import { beforeAll, describe, expect, it } from "vitest";
import { setChartAdapter } from "../adapter";
import { RecordingCanvas } from "../testing/recordingCanvas";
import { axisTimeValues, paintGrid, priceDecimals } from "./grid";
import { DEFAULT_CHART_LOOK, crosshairCss, gridPrices } from "./look";
import { linearView } from "./testView";

beforeAll(() => {
  setChartAdapter({
    colors: () => ({ hi: "#ffffff" }),
    klines: async () => [],
    dailyBars: async () => [],
  });
});

describe("the grid", () => {
  it("0.5% at 60,000 is a raw step of 300 and the grid step 250", () => {
    const look = { ...DEFAULT_CHART_LOOK, gridMode: "percent" as const };
    expect(gridPrices(59_500, 60_500, look)).toEqual([59_500, 59_750, 60_000, 60_250, 60_500]);
  });

  it("a range needing more than 60 lines draws none", () => {
    const look = { ...DEFAULT_CHART_LOOK, gridMode: "price" as const, gridPrice: 1 };
    expect(gridPrices(0, 60, look)).toEqual([]);
    expect(gridPrices(0, 59, look)).toHaveLength(60);
    expect(gridPrices(0, 59, { ...look, gridMode: "off" })).toEqual([]);
  });

  it("paints every line in one faint stroke at half-pixel positions", () => {
    const ctx = new RecordingCanvas();
    const look = { ...DEFAULT_CHART_LOOK, gridMode: "price" as const, gridPrice: 10 };
    paintGrid(linearView(ctx, [[]], { width: 100, height: 100 }, [0, 1], [0, 100]), look);
    expect(ctx.paths).toHaveLength(1);
    expect(ctx.paths[0]!.color).toBe("rgba(255,255,255,0.05)");
    expect(ctx.paths[0]!.moves.map(([, y]) => y)).toEqual(
      [100, 90, 80, 70, 60, 50, 40, 30, 20, 10, 0].map((y) => y + 0.5),
    );
  });
});

describe("axis labels", () => {
  const local = (y: number, m: number, d: number, h = 0, min = 0) =>
    new Date(y, m - 1, d, h, min).getTime() / 1000;

  it.each([
    [local(2026, 1, 1), 86400 * 10, "2026"],
    [local(2026, 3, 5), 86400 * 10, "03/05"],
    [local(2026, 3, 1), 86400 * 200, "03/26"],
    [local(2026, 3, 5, 14, 30), 86400, "14:30"],
  ])("%i over a span of %i s reads %s", (t, span, want) => {
    expect(axisTimeValues([t], span)).toEqual([want]);
  });

  it("a label too close to the left edge is emptied", () => {
    expect(axisTimeValues([local(2026, 3, 5, 14, 30)], 86400, () => 10)).toEqual([""]);
  });

  it.each([
    [65_000, 2],
    [100, 2],
    [7.61, 4],
    [0.05, 6],
  ])("%f shows %i decimals", (v, d) => {
    expect(priceDecimals(v)).toBe(d);
  });
});

describe("the crosshair look", () => {
  const colors = { mid: "#888", hi: "#fff", acc: "#0f0" };
  it.each([
    [
      {},
      ".b .u-hz .u-cursor-x{border-right:1px dashed #888;}.b .u-hz .u-cursor-y{border-bottom:1px dashed #888;}",
    ],
    [
      { crossStyle: "dot", crossWidth: 2, crossColor: "acc", crossMode: "h" },
      ".b .u-hz .u-cursor-x{border-right:2px dotted #0f0;display:none;}.b .u-hz .u-cursor-y{border-bottom:2px dotted #0f0;}",
    ],
    [
      { crossStyle: "solid", crossMode: "off" },
      ".b .u-hz .u-cursor-x{border-right:1px solid #888;display:none;}.b .u-hz .u-cursor-y{border-bottom:1px solid #888;display:none;}",
    ],
  ] as const)("%o", (patch, css) => {
    expect(crosshairCss({ ...DEFAULT_CHART_LOOK, ...patch }, colors, ".b")).toBe(css);
  });
});
