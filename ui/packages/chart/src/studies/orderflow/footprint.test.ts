import { beforeAll, describe, expect, it } from "vitest";
import { setChartAdapter } from "../../adapter";
import { linearView } from "../../render/testView";
import { RecordingCanvas } from "../../testing/recordingCanvas";
import {
  aggregateBar,
  analysisStep,
  autoView,
  displayStep,
  fmtQty,
  imbalances,
  niceStep,
  stackedZones,
  zoneEnd,
  type FpMinuteRows,
} from "./footprintMath";
import { FootprintRenderer, type FootprintEnv, type FootprintSettings } from "./footprintPlugins";

beforeAll(() => {
  setChartAdapter({
    colors: () => ({ bull: "#00ff00", bear: "#ff0000", warn: "#ffaa00", mid: "#888888" }),
    klines: async () => [],
    dailyBars: async () => [],
  });
});

describe("footprint rows", () => {
  it.each([
    [0.0031, 0.005],
    [0.005, 0.005],
    [3.25, 5],
    [1, 1],
    [1.2, 2],
    [7, 10],
    [0, 1],
    [-3, 1],
  ])("niceStep(%s) = %s", (x, want) => {
    expect(niceStep(x)).toBeCloseTo(want, 12);
  });

  it.each([
    [65_000, 5],
    [100, 0.005],
    [2_500, 0.2],
  ])("analysisStep(%s) = %s", (price, want) => {
    expect(analysisStep(price)).toBeCloseTo(want, 12);
  });

  it.each([
    // base, CSS px per price unit, minimum px → step
    [5, 1, 4, 5],
    [5, 0.5, 4, 10],
    [5, 0.1, 4, 50],
    [5, 0.1, 14, 250],
    [0, 1, 4, 0],
    [5, 0, 4, 5],
  ])("displayStep(%s, %s px, %s px min) = %s", (base, ppp, min, want) => {
    expect(displayStep(base, ppp, min)).toBe(want);
  });

  it.each([
    [8.9, "poc"],
    [9, "cells"],
    [15.9, "cells"],
    [16, "profile"],
    [63.9, "profile"],
    [64, "numbers"],
  ])("a slot of %s CSS px shows %s", (w, view) => {
    expect(autoView(w)).toBe(view);
  });

  it.each([
    [1_234_567, "1.23M"],
    [12_345, "12.3k"],
    [1_234, "1.23k"],
    [456.6, "457"],
    [12.34, "12.3"],
    [0.123, "0.12"],
    [0.004, "<.01"],
    [0, "0"],
  ])("fmtQty(%s) = %s", (v, text) => {
    expect(fmtQty(v)).toBe(text);
  });
});

describe("footprint bars", () => {
  it("merges bins of 5 and 10 onto a step of 10 without counting twice", () => {
    const a: FpMinuteRows = {
      bin: 5,
      rows: [
        [20, 1, 2], // 100
        [21, 3, 0], // 105 → row of 110 (rounds half up)
        [22, 4, 1], // 110
      ],
    };
    const b: FpMinuteRows = { bin: 10, rows: [[11, 2, 2]] }; // 110
    const bar = aggregateBar(0, [a, b], 10);
    expect(bar.levels).toEqual([
      { p: 100, buy: 1, sell: 2 },
      { p: 110, buy: 9, sell: 3 },
    ]);
    expect(bar.vol).toBe(15);
    expect(bar.delta).toBe(5);
    expect(bar.poc?.p).toBe(110);
  });

  it("takes the lowest row as POC among equal totals and drops empty rows", () => {
    const bar = aggregateBar(
      0,
      [
        {
          bin: 1,
          rows: [
            [3, 2, 2],
            [1, 2, 2],
            [2, 0, 0],
          ],
        },
      ],
      1,
    );
    expect(bar.levels.map((l) => l.p)).toEqual([1, 3]);
    expect(bar.poc?.p).toBe(1);
  });

  // 30 buys at 101 against 10 sells one row lower, at 100.
  const diagonal = aggregateBar(
    0,
    [
      {
        bin: 1,
        rows: [
          [100, 0, 10],
          [101, 30, 0],
        ],
      },
    ],
    1,
  );
  it.each([
    [3, [101], []],
    [3.5, [], []],
  ])("30 buys over 10 sells at ratio %s: buy imbalances %j", (ratio, buy, sell) => {
    const imb = imbalances(diagonal, ratio);
    expect([...imb.buy]).toEqual(buy);
    expect([...imb.sell]).toEqual(sell);
  });

  it("holds rows without a diagonal partner to half the average row", () => {
    // avg = 40 / 2 / 2 = 10: 12 sells at the top row count, 2 buys at the bottom do not.
    const bar = aggregateBar(
      0,
      [
        {
          bin: 1,
          rows: [
            [100, 2, 0],
            [105, 14, 12],
            [106, 0, 12],
          ],
        },
      ],
      1,
    );
    const imb = imbalances(bar, 3);
    expect([...imb.sell].sort()).toEqual([105, 106]);
    expect([...imb.buy]).toEqual([105]);
  });

  it.each([
    ["rows 1–3", [1, 2, 3], [{ side: "buy", lo: 0.5, hi: 3.5, t: 60 }]],
    ["rows 1, 2, 4", [1, 2, 4], []],
    [
      "rows 1–3 and 5–7",
      [1, 2, 3, 5, 6, 7],
      [
        { side: "buy", lo: 0.5, hi: 3.5, t: 60 },
        { side: "buy", lo: 4.5, hi: 7.5, t: 60 },
      ],
    ],
  ])("buy imbalances at %s, stack 3", (_name, rows, zones) => {
    const bar = aggregateBar(60, [{ bin: 1, rows: rows.map((r) => [r, 1, 0] as const) }], 1);
    const imb = { buy: new Set(rows), sell: new Set<number>() };
    expect(stackedZones(bar, imb, 3)).toEqual(zones);
  });

  it.each([
    ["buy zone, a low through it", "buy", [11, 11, 11], [10, 9.4, 9], 1],
    ["buy zone, lows touching only", "buy", [11, 11, 11], [10, 9.5, 9.6], -1],
    ["sell zone, a high through it", "sell", [10, 10, 10.6], [9, 9, 9], 2],
  ] as const)("%s", (_name, side, highs, lows, want) => {
    const zone = { side, lo: 9.5, hi: 10.5, t: 0 };
    expect(zoneEnd(zone, 1, highs, lows)).toBe(want);
  });
});

const MIN = 60;
const T0 = 1_700_000_040;

interface Chart {
  r: FootprintRenderer;
  ctx: RecordingCanvas;
  frame: (xFrom: number, xTo: number) => ReturnType<typeof linearView>;
  clock: { now: number };
}

/** `n` bars of `tf` seconds, each with history minutes that make a clear POC at 100. */
function chart(n: number, tf: number, settings: FootprintSettings = {}, live?: number[]): Chart {
  const clock = { now: T0 + n * tf + 1000 };
  const history = new Map<number, FpMinuteRows>();
  for (let i = 0; i < n; i++) {
    for (let m = T0 + i * tf; m < T0 + (i + 1) * tf; m += MIN) {
      if (live?.includes(i)) continue;
      history.set(m, {
        bin: 0.005,
        rows: [
          [20_000, 5, 1],
          [20_001, 1, 1],
        ],
      });
    }
  }
  const env: FootprintEnv = {
    touch: () => 0,
    minute: (_v, _s, t) => history.get(t),
    nowSec: () => clock.now,
    venue: () => "binance",
    onHistory: () => () => {},
  };
  const cluster = {
    rev: 1,
    candles: (live ?? []).map((i) => ({
      bucket_start: T0 + i * tf,
      bin_size: 0.005,
      clusters: { "20000": { buy_vol: 3, sell_vol: 1 } },
    })),
  };
  const r = new FootprintRenderer(
    {
      enabled: () => true,
      symbol: () => "BTCUSDT",
      tfSec: () => tf,
      clusterModel: () => cluster,
      settings: () => settings,
      maxVisibleCandles: 500,
    },
    env,
  );
  const ctx = new RecordingCanvas();
  const times = Array.from({ length: n }, (_, i) => T0 + i * tf);
  const cols = [
    times,
    times.map(() => 100),
    times.map(() => 100.01),
    times.map(() => 99.99),
    times.map(() => 100),
    times.map(() => 10),
  ];
  const frame = (xFrom: number, xTo: number) =>
    linearView(
      ctx,
      cols,
      { width: 1200, height: 600 },
      [times[xFrom]!, times[xTo]!],
      [99.9, 100.1],
    );
  return { r, ctx, frame, clock };
}

describe("footprint frame", () => {
  it.each([
    ["a 30 s chart", 30, 40, 0, 20, false],
    ["481 visible 1m bars", 60, 600, 100, 580, false],
    ["480 visible 1m bars", 60, 600, 100, 579, true],
    ["20 visible 1m bars", 60, 40, 10, 29, true],
  ])("%s", (_name, tf, n, from, to, drawn) => {
    const c = chart(n, tf, { fpView: "cells" });
    c.r.prepare(c.frame(from, to));
    expect(c.r.frame !== null).toBe(drawn);
    expect(c.r.ownedBy() !== null).toBe(drawn);
  });

  it("draws cells with the POC outlined and the imbalance marks, and owns those bars", () => {
    const c = chart(40, 60, { fpView: "cells" });
    const v = c.frame(10, 29);
    c.r.prepare(v);
    c.r.paint(v);
    expect(c.r.frame?.bars).toHaveLength(20);
    expect(c.r.ownedBy()?.(T0 + 10 * MIN)).toBe(true);
    expect(c.r.ownedBy()?.(T0 + 5 * MIN)).toBe(false);
    const warnOutlines = c.ctx.paths.filter((p) => p.op === "stroke" && p.color === "#ffaa00");
    expect(warnOutlines).toHaveLength(20);
    // 5 buys over 1 sell one row lower at ratio 3: a buy mark on every bar.
    const bullMarks = c.ctx.fillRects.filter((r) => r.color === "#00ff00" && r.w <= 3);
    expect(bullMarks.length).toBeGreaterThanOrEqual(20);
  });

  it("keeps the candles in the POC view and dashes only the POC", () => {
    const c = chart(40, 60, { fpView: "poc" });
    const v = c.frame(10, 29);
    c.r.prepare(v);
    c.r.paint(v);
    expect(c.r.ownedBy()).toBeNull();
    expect(c.ctx.fillRects.filter((r) => r.color === "#ffaa00")).toHaveLength(20);
  });

  it("takes a forming minute from the live clusters when the service has none", () => {
    const c = chart(40, 60, { fpView: "cells" }, [39]);
    c.r.prepare(c.frame(10, 39));
    const last = c.r.frame?.bars.at(-1)?.bar;
    expect(last?.t).toBe(T0 + 39 * MIN);
    expect(last?.levels).toEqual([{ p: 100, buy: 3, sell: 1 }]);
  });

  it("re-analyses a bar until 120 s after its end, then keeps its analysis", () => {
    const c = chart(3, 60);
    const end = T0 + 3 * MIN;
    const frames: number[] = [];
    for (const now of [end + 100, end + 100, end + 120, end + 121]) {
      c.clock.now = now;
      c.r.prepare(c.frame(0, 2));
      frames.push(c.r.frame!.analysed);
    }
    expect(frames).toEqual([3, 1, 1, 0]);
  });
});
