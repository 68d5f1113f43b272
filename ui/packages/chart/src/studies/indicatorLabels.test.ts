import { beforeAll, describe, expect, it } from "vitest";
import type uPlot from "uplot";
import { setChartAdapter } from "../adapter";
import { RecordingCanvas } from "../testing/recordingCanvas";
import { indicatorPlugin } from "./overlays";

beforeAll(() => {
  setChartAdapter({
    colors: () => ({ mid: "#808080", hi: "#ffffff", low: "#404040" }),
    klines: async () => [],
    dailyBars: async () => [],
  });
});

/** Two UTC days of hourly bars, so the previous day's high and low and the day's open exist. */
function plotWithBars(ctx: RecordingCanvas) {
  const day = 86_400 * 20_000;
  const t = Array.from({ length: 48 }, (_, i) => day + i * 3600);
  const close = t.map((_, i) => 100 + (i % 7));
  return {
    data: [t, close, close.map((c) => c + 1), close.map((c) => c - 1), close, t.map(() => 5)],
    bbox: { left: 20, top: 0, width: 400, height: 300 },
    scales: { x: { min: t[0], max: t[47] }, y: { min: 90, max: 115 } },
    valToPos: (v: number, scale: string) =>
      scale === "y" ? ((115 - v) / 25) * 300 : 20 + ((v - t[0]!) / (t[47]! - t[0]!)) * 400,
    ctx,
  } as unknown as uPlot;
}

describe("previous-period level labels", () => {
  it.each([
    ["no rail", 0, 24],
    ["a 34 px left rail", 34, 58],
  ])("with %s start %s px right of the plot's left edge", (_name, inset, x) => {
    const ctx = new RecordingCanvas();
    const plugin = indicatorPlugin(() => ({
      showVwap: false,
      showVwapWeekly: false,
      showVwapMonthly: false,
      showPrevLevels: true,
      anchorTs: null,
      labelInset: inset,
    }));
    const draw = plugin.hooks.draw as ((u: uPlot) => void)[];
    draw[0]!(plotWithBars(ctx));
    const labels = ctx.texts.filter((t) => ["PDH", "PDL", "DO"].includes(t.text));
    expect(labels.map((l) => l.text).sort()).toEqual(["DO", "PDH", "PDL"]);
    for (const l of labels) expect(l.x).toBe(x);
  });
});
