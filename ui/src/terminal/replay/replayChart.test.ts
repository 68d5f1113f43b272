import { describe, expect, it } from "vitest";
import { RecordingCanvas } from "../../../packages/chart/src/testing/recordingCanvas";
import { linearView } from "../../../packages/chart/src/render/testView";
import {
  axisPrice,
  paintMarkers,
  paintZone,
  priceRange,
  replayColumns,
  type Markers,
} from "./replayChart";

/** Records the dash pattern each stroke was drawn with. */
class DashCanvas extends RecordingCanvas {
  private dash: number[] = [];
  dashes: number[][] = [];
  setLineDash(d: number[]): void {
    this.dash = d;
  }
  override stroke(): void {
    super.stroke();
    this.dashes.push(this.dash);
  }
}

const COLORS = { acc: "ACC", hi: "HI", bull: "BULL", bear: "BEAR" };
const TIMES = [0, 60, 120, 180, 240];

function paint(markers: Markers, cursor: number | null) {
  const ctx = new DashCanvas();
  // 400 × 100 px over times 0..240 and prices 90..110.
  const view = linearView(ctx, [TIMES], { width: 400, height: 100 }, [0, 240], [90, 110]);
  paintMarkers(view, TIMES, cursor, markers, COLORS);
  return ctx.paths.map((p, i) => [p.color, p.moves[0], ctx.dashes[i]]);
}

describe("the chart's lines", () => {
  it("draws the cursor bar's line and the entry, stop and target inside the range", () => {
    expect(paint({ entry: 100, sl: 95, tp: 105 }, 2)).toEqual([
      ["ACC", [200, 0], []],
      ["HI", [0, 50.5], []],
      ["BEAR", [0, 75.5], [5, 3]],
      ["BULL", [0, 25.5], [5, 3]],
    ]);
  });

  it.each([
    ["outside the range", { entry: 120, sl: 80, tp: 110.5 }],
    ["not finite", { entry: NaN, sl: Infinity, tp: null }],
  ])("skips lines %s, and the cursor outside replay", (_, markers) => {
    expect(paint(markers, null)).toEqual([]);
  });
});

describe("the zone", () => {
  it("is shaded between its bars' times with dashed edges", () => {
    const ctx = new DashCanvas();
    const view = linearView(ctx, [TIMES], { width: 400, height: 100 }, [0, 240], [90, 110]);
    paintZone(view, TIMES, { start: 1, end: 3 });
    expect(ctx.fillRects).toEqual([
      { x: 100, y: 0, w: 200, h: 100, color: "rgba(122,162,247,0.07)" },
    ]);
    expect(ctx.paths.map((p, i) => [p.color, p.moves[0], ctx.dashes[i]])).toEqual([
      ["rgba(122,162,247,0.4)", [100, 0], [3, 3]],
      ["rgba(122,162,247,0.4)", [300, 0], [3, 3]],
    ]);
  });
});

describe("the chart's data and scales", () => {
  const bar = (time: number, low: number, high: number) => ({
    time,
    open: low,
    high,
    low,
    close: high,
    volume: 1,
  });

  it("gives every bar's time and leaves the bars after the shown one empty", () => {
    const cols = replayColumns([bar(0, 1, 2), bar(60, 3, 4), bar(120, 5, 6)], 1);
    expect(cols).toEqual([
      [0, 60, 120],
      [1, 3, null],
      [2, 4, null],
      [1, 3, null],
      [2, 4, null],
      [1, 1, null],
    ]);
  });

  it.each([
    ["8 % of the span on each side", [110, 105], [100, 90], [88.4, 111.6]],
    ["1 on each side of a flat span", [50, 50], [50, 50], [49, 51]],
    ["hidden bars ignored", [110, null], [100, null], [99.2, 110.8]],
    ["[0, 1] with nothing shown", [null], [null], [0, 1]],
  ])("covers the shown bars: %s", (_, high, low, want) => {
    const [lo, hi] = priceRange(high, low);
    expect(lo).toBeCloseTo(want[0] as number, 9);
    expect(hi).toBeCloseTo(want[1] as number, 9);
  });

  it.each([
    [61234.5, "61234.50"],
    [1000, "1000.00"],
    [999.5, "999.500"],
    [1, "1.000"],
    [0.5, "0.50000"],
    [0.01, "0.01000"],
    [0.00123, "0.0012300"],
  ])("prints %s on the price axis as %s", (v, want) => {
    expect(axisPrice(v)).toBe(want);
  });
});
