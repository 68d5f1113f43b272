import { describe, expect, it } from "vitest";
import type { ChartCandle } from "@halvern/chart";
import { bsuLevels } from "./profileStudies";

const bar = (i: number, high: number, close: number, low = 98): ChartCandle => ({
  time: i * 60,
  open: 99,
  high,
  low,
  close,
  volume: 1,
});

// A turn at 100 (bar 1), the BPU-1 touching 100.0 (bar 3), its follower 0.05 short (bar 4), then
// quiet bars of ranges about 2, and the forming bar last.
const bars = [
  bar(0, 99, 98.5, 97.5),
  bar(1, 100, 99),
  bar(2, 99.2, 98.8, 97),
  bar(3, 100.0, 99.5),
  bar(4, 99.95, 99.4),
  ...Array.from({ length: 8 }, (_, k) => bar(5 + k, 99 - (k % 3) * 0.2, 98, 97 - (k % 3) * 0.2)),
  bar(13, 100, 99.9),
];
const settings = { bsuPivotLen: 1, bpu1TolTicks: 0, bpuLuftPct: 20 };
const at100 = (list: ReturnType<typeof bsuLevels>) =>
  list.filter((l) => l.kind === "resistance" && l.price === 100);

describe("BSU/BPU on the chart's bars", () => {
  it.each([
    // True ATR 2 → luft 2 × 0.2 × 20 % = 0.08: the follower 0.05 short confirms.
    ["a follower within the ATR's luft", settings, [[3, 4, "bpu2"]]],
    // No luft: the follower misses, and a level with only a miss is not shown.
    ["no luft", { ...settings, bpuLuftPct: 0 }, []],
  ])("%s", (_name, o, pairs) => {
    const levels = at100(bsuLevels(bars, 0.1, o));
    expect(levels.flatMap((l) => l.pairs.map((p) => [p.bpu1Idx, p.bpu2Idx, p.outcome]))).toEqual(
      pairs,
    );
  });

  it("leaves the forming bar out and needs a positive true ATR", () => {
    // The forming bar touches 100 as well, but is no BPU-1 while it forms.
    const levels = at100(bsuLevels(bars, 0.1, settings));
    expect(levels.every((l) => l.pairs.every((p) => p.bpu1Idx < bars.length - 1))).toBe(true);
    const flat = bars.map((b) => ({ ...b, high: 100, low: 100, close: 100 }));
    expect(bsuLevels(flat, 0.1, settings)).toEqual([]);
  });
});
