import { beforeAll, describe, expect, it } from "vitest";
import { setChartAdapter } from "../adapter";
import { RecordingCanvas } from "../testing/recordingCanvas";
import type { VolumeNode } from "../volumeNodes";
import { globalLevelTagText, paintBsu, paintGlobalLevels } from "./levelPlugins";
import type { BsuLevel, GerchikLevel } from "./levels";
import type { StudyContext } from "./studyContext";
import type { PriceBand } from "./priceBand";
import { paintTpo, paintVolumeNodes, paintWeisWaves } from "./profilePlugins";
import type { Wave } from "./profiles";

beforeAll(() => {
  setChartAdapter({
    colors: () => ({
      bull: "#00ff00",
      bear: "#ff0000",
      warn: "#ffaa00",
      info: "#0000ff",
      mid: "#808080",
    }),
    klines: async () => [],
    dailyBars: async () => [],
  });
});

/** Prices 0..200 over a 200 px price band (y = 200 − price), times 1 px a second, plot 400 wide;
 *  the volume band runs from 200 to 235. */
function band(): { b: PriceBand; ctx: RecordingCanvas } {
  const ctx = new RecordingCanvas();
  return {
    ctx,
    b: {
      ctx: ctx as unknown as StudyContext,
      px: 1,
      left: 0,
      right: 400,
      top: 0,
      bottom: 200,
      plotBottom: 235,
      y: (p) => 200 - p,
      x: (t) => t,
      // A 30 px rail over the plot's left edge.
      tagLeft: 34,
    },
  };
}

const node = (price: number, poc: boolean, delta = 1): VolumeNode => ({
  price,
  lo: price - 1,
  hi: price + 1,
  total: 1000,
  delta,
  strength: poc ? 1 : 0.5,
  poc,
});

describe("profile and level painters", () => {
  it("tags volume nodes POC or HVN with price and dollars, skipping nodes out of view", () => {
    const { b, ctx } = band();
    paintVolumeNodes(b, {
      current: [node(150, true), node(100, false, -5), node(900, false)],
      priceForUsd: 20,
      days: 7,
    });
    expect(ctx.texts.map((t) => t.text)).toEqual(["POC 150.00 20k", "HVN 100.0000 20k"]);
    const bare = band();
    paintVolumeNodes(bare.b, { current: [node(100, false)], priceForUsd: 0, days: 7 });
    expect(bare.ctx.texts.map((t) => t.text)).toEqual(["HVN 100.0000"]);
  });

  it("writes TPO letters, cut to the column with the count when too long", () => {
    const { b, ctx } = band();
    const rows = [
      { price: 150, letters: "ABCDEFGHIJKLMNOPQRSTUVWXYZ", count: 26 },
      { price: 149, letters: "AC", count: 2 },
    ];
    paintTpo(b, {
      current: { rows, poc: 150, vah: 150, val: 149, step: 1, from: 0, to: 60 },
      display: "letters",
    });
    // The column is 22 % of 400 = 88 px: (88 − 6) / 6 = 13 letters fit.
    expect(ctx.texts.map((t) => t.text).slice(-2)).toEqual(["ABCDEFGHIJKL+26", "AC"]);
  });

  it("labels closed waves over 24 px centred and the forming wave always", () => {
    const { b, ctx } = band();
    const wave = (startTime: number, endTime: number, volume: number, forming: boolean): Wave => ({
      startIdx: 0,
      endIdx: 1,
      direction: "up",
      volume,
      startPrice: 1,
      endPrice: 2,
      startTime,
      endTime,
      forming,
    });
    paintWeisWaves(b, [
      wave(0, 20, 5, false),
      wave(20, 100, 2_500_000, false),
      wave(100, 110, 1500, true),
    ]);
    expect(ctx.texts.map((t) => t.text)).toEqual(["2.50M", "1.5k…"]);
  });

  it("tags global levels with star, timeframe, touches, hints and price", () => {
    const level = (over: Partial<GerchikLevel>): GerchikLevel => ({
      price: 100,
      touches: 3,
      lastIdx: 0,
      lastTime: 0,
      firstTime: 0,
      touchTimes: [],
      type: "resistance",
      tf: "D1",
      dir: "above",
      key: false,
      round: null,
      mirror: false,
      ...over,
    });
    expect(globalLevelTagText(level({ key: true, round: "major", mirror: true }))).toBe(
      "★ D1 ×3 ⊙⇄ 100.0000",
    );
    expect(globalLevelTagText(level({ tf: "M5", touches: 4 }))).toBe("M5 ×4 100.0000");
    const { b, ctx } = band();
    paintGlobalLevels(b, [level({}), level({ price: 500 })]);
    expect(ctx.texts).toHaveLength(1);
    // Past the rail: the tag box starts at the label inset, its text 5 px inside.
    expect(ctx.texts[0]!.x).toBe(39);
  });

  it("marks BSU, the BPU-1 and the outcome of each pair that counts", () => {
    const { b, ctx } = band();
    const times = [0, 10, 20, 30, 40, 50];
    const res: BsuLevel = {
      kind: "resistance",
      price: 100,
      bsuIdx: 1,
      brokenIdx: null,
      pairs: [
        { bpu1Idx: 2, bpu2Idx: null, outcome: "miss" },
        { bpu1Idx: 3, bpu2Idx: 4, outcome: "bpu2" },
        { bpu1Idx: 4, bpu2Idx: null, outcome: "pending" },
      ],
    };
    paintBsu(b, [res], times);
    expect(ctx.texts.map((t) => [t.text, t.x])).toEqual([
      ["BSU", 10],
      ["1", 30],
      ["2", 40],
      ["1", 40],
      ["2?", 50],
    ]);
    // A confirmed level is a solid line from its BSU bar to the plot's right edge.
    expect(ctx.paths.find((p) => p.op === "stroke")).toMatchObject({
      dash: [],
      moves: [[10, 100]],
      lines: [[400, 100]],
    });
  });
});
