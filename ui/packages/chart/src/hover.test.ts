import { beforeAll, describe, expect, it } from "vitest";
import { setChartAdapter } from "./adapter";
import { barAt, clearHover, getHover, setHover } from "./hover";
import { paintHoverBand } from "./render/grid";
import { linearView } from "./render/testView";
import { RecordingCanvas } from "./testing/recordingCanvas";

beforeAll(() => {
  setChartAdapter({
    colors: () => ({ hi: "#ffffff" }),
    klines: async () => [],
    dailyBars: async () => [],
  });
});

describe("the shared hover", () => {
  it("reports changes only, and clears only its own source", () => {
    expect(setHover({ t0: 60, t1: 120, src: "pane" })).toBe(true);
    expect(setHover({ t0: 60, t1: 120, src: "pane" })).toBe(false);
    expect(clearHover("weis")).toBe(false);
    expect(clearHover("pane")).toBe(true);
    expect(getHover()).toBeNull();
  });

  it.each([
    [[], 100, null],
    [[60, 120, 180], 59, null],
    [[60, 120, 180], 60, 60],
    [[60, 120, 180], 179, 120],
    [[60, 120, 180], 999, 180],
  ])("barAt(%o, %i) is %o", (times, t, want) => {
    expect(barAt(times, t)).toBe(want);
  });

  it("washes half a bar either side of the span, nothing outside the plot", () => {
    const cols = [[0, 60, 120, 180, 240]];
    const ctx = new RecordingCanvas();
    const view = linearView(ctx, cols, { width: 240, height: 100 }, [0, 240], [0, 1]);
    paintHoverBand(view, 60, 120);
    expect(ctx.fillRects).toEqual([expect.objectContaining({ x: 30, y: 0, w: 120, h: 100 })]);
    paintHoverBand(view, 1000, 2000);
    expect(ctx.fillRects).toHaveLength(1);
  });
});
