import { beforeAll, describe, expect, it } from "vitest";
import { setChartAdapter } from "../adapter";
import { PLOT_INSET, layoutAxisTags, plotInsetX, priceFlagColor } from "./axisTags";

beforeAll(() => {
  setChartAdapter({
    colors: () => ({ bull: "#00ff00", bear: "#ff0000" }),
    klines: async () => [],
    dailyBars: async () => [],
  });
});

describe("axis tags", () => {
  it.each([
    [
      "overlapping tags below the last price are pushed down, above it up",
      [
        { id: "a", y: 95, h: 18 },
        { id: "last", y: 100, h: 18 },
        { id: "b", y: 101, h: 18 },
        { id: "c", y: 102, h: 10 },
      ],
      { a: 80, last: 100, b: 120, c: 136 },
    ],
    [
      "without a last tag the topmost keeps its place",
      [
        { id: "b", y: 10, h: 10 },
        { id: "a", y: 5, h: 10 },
      ],
      { a: 5, b: 17 },
    ],
    [
      "tags already apart stay",
      [
        { id: "x", y: 0, h: 10 },
        { id: "y", y: 50, h: 10 },
      ],
      { x: 0, y: 50 },
    ],
  ])("%s", (_name, tags, want) => {
    expect(Object.fromEntries(layoutAxisTags(tags))).toEqual(want);
  });

  it("a label may start at the plot edge plus the rail's inset and 4 px, in canvas px", () => {
    expect(PLOT_INSET).toBe(4);
    expect(plotInsetX({ left: 10, pxRatio: 2 })).toBe(18);
    expect(plotInsetX({ left: 10, pxRatio: 2 }, 30)).toBe(78);
  });

  it.each([
    [null, "#00ff00"],
    [true, "#00ff00"],
    [false, "#ff0000"],
  ])("the last-price colour for direction %s is %s", (up, want) => {
    expect(priceFlagColor(up)).toBe(want);
  });
});
