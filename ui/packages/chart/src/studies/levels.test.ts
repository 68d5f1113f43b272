import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setChartAdapter, type ChartCandle } from "../adapter";
import {
  annotateGerchikLevels,
  clusterLevels,
  computeLevelsForTF,
  detectBsuBpu,
  fetchGlobalLevels,
  roundLevelClass,
  selectNearestLevels,
  technicalAtr,
  type BsuOptions,
  type Level,
  type LevelsByTf,
} from "./levels";

const lvl = (price: number, touches: number, type: Level["type"] = "resistance"): Level => ({
  price,
  touches,
  lastIdx: 0,
  lastTime: 0,
  firstTime: 0,
  touchTimes: [],
  type,
});

describe("levels of one timeframe", () => {
  it("joins pivots within the luft of the group's running mean", () => {
    const pivots = [100.05, 100.0, 100.03].map((price, idx) => ({ price, idx, time: idx * 60 }));
    const [level, ...rest] = clusterLevels(pivots, 0.04, "resistance");
    expect(rest).toEqual([]);
    expect(level).toMatchObject({ touches: 3, firstTime: 0, lastTime: 120, lastIdx: 2 });
    expect(level!.price).toBeCloseTo(100.02667, 4);
    // The third is 0.035 from the running mean of the first two, but 0.05 from the first.
    expect(clusterLevels(pivots, 0.034, "support").map((l) => l.touches)).toEqual([2, 1]);
  });

  it("drops paranormal ranges from the ATR and needs three to do so", () => {
    expect(technicalAtr([1, 1, 1, 1], [0, 0, 0, 0])).toBe(0);
    expect(technicalAtr([2, 2, 2, 2, 2], [1, 1, 1, 1.5, 1.5])).toBeCloseTo(0.8);
    // Ranges 1, 1, 1, 1, 10: the 10 is above 2 × median.
    expect(technicalAtr([2, 2, 2, 2, 11], [1, 1, 1, 1, 1])).toBe(1);
  });

  it("finds two equal wicks as a resistance and two equal lows as a support", () => {
    // A zigzag of range 1: highs touch 110 twice and lows touch 100 twice.
    const highs = [
      105, 107, 110, 107, 105, 103, 101, 103, 105, 107, 110, 107, 105, 103, 101, 103, 105,
    ];
    const lows = highs.map((h) => h - 1);
    const times = highs.map((_, i) => i * 3600);
    const levels = computeLevelsForTF(times, highs, lows, 2);
    expect(levels.map((l) => [l.type, l.price, l.touches, l.touchTimes])).toEqual([
      ["resistance", 110, 2, [2 * 3600, 10 * 3600]],
      ["support", 100, 2, [6 * 3600, 14 * 3600]],
    ]);
    expect(computeLevelsForTF(times.slice(0, 8), highs, lows, 2)).toEqual([]);
  });
});

describe("nearest-level selection", () => {
  const byTf: LevelsByTf = {
    D1: [lvl(90, 2, "support"), lvl(95, 5, "support"), lvl(105, 3), lvl(120, 2)],
    H1: [lvl(99, 2, "support"), lvl(101, 4)],
    M5: [lvl(100, 3), lvl(100.5, 2)],
  };
  const rows = (list: ReturnType<typeof selectNearestLevels>) =>
    list.map((l) => `${l.tf} ${l.price} ${l.dir}${l.key ? " key" : ""}`);

  it("picks above, below and the strongest per timeframe, strongest timeframe first", () => {
    expect(rows(selectNearestLevels(byTf, 100, null, null))).toEqual([
      "D1 105 above",
      "D1 95 below key",
      "H1 101 above key",
      "H1 99 below",
      "M5 100.5 above",
      // A level at the price is neither nearest, but can be the key one.
      "M5 100 above key",
    ]);
  });

  it.each([
    ["1h", ["D1", "H1"]],
    ["4h", ["D1"]],
    ["3m", ["D1", "H1", "M5"]],
    ["5m", ["D1", "H1", "M5"]],
  ])("on a %s chart shows the timeframes %j", (interval, tfs) => {
    const shown = new Set(selectNearestLevels(byTf, 100, interval, null).map((l) => l.tf));
    expect([...shown]).toEqual(tfs);
  });

  it("honours the enabled timeframes, the touch minimum and a missing price", () => {
    expect(rows(selectNearestLevels(byTf, 100, null, { H1: true }))).toEqual([
      "H1 101 above key",
      "H1 99 below",
    ]);
    expect(rows(selectNearestLevels(byTf, 100, null, { D1: true }, 4))).toEqual([
      "D1 95 below key",
    ]);
    expect(selectNearestLevels(byTf, 0, null, null)).toEqual([]);
  });

  it.each([
    [77_020, "major"],
    [76_480, "minor"],
    [76_700, null],
    [0.0505, "minor"],
    [0.05, "major"],
    [-1, null],
  ])("calls %d a %s round level", (price, cls) => {
    expect(roundLevelClass(price)).toBe(cls);
  });

  it("marks levels whose role flipped as mirrors", () => {
    const list = annotateGerchikLevels(
      selectNearestLevels(
        { H4: [lvl(95, 2, "resistance"), lvl(105, 3, "resistance")] },
        100,
        null,
        null,
      ),
    );
    expect(list.map((l) => [l.price, l.mirror, l.round])).toEqual([
      [105, false, "minor"],
      [95, true, "major"],
    ]);
  });
});

describe("global level fetch", () => {
  const calls: string[] = [];
  let fail = new Set<string>();
  beforeEach(() => {
    vi.useFakeTimers();
    calls.length = 0;
    fail = new Set();
    setChartAdapter({
      colors: () => ({}),
      dailyBars: async () => [],
      klines: async (symbol, interval, limit) => {
        calls.push(`${symbol} ${interval} ${limit}`);
        if (fail.has(interval)) throw new Error("offline");
        // Three zigzags: wicks at 110 and 100 on every cycle.
        const cycle = [105, 107, 110, 107, 105, 103, 101, 103];
        const highs = [...cycle, ...cycle, ...cycle, 105];
        return highs.map((h, i): ChartCandle => ({
          time: i * 60,
          open: h,
          high: h,
          low: h - 1,
          close: h,
          volume: 1,
        }));
      },
    });
  });
  afterEach(() => vi.useRealTimers());

  it("scans the six timeframes once, shares a running scan and keeps it for 90 s", async () => {
    fail.add("1w");
    const [a, b] = await Promise.all([fetchGlobalLevels("AAAUSDT"), fetchGlobalLevels("AAAUSDT")]);
    expect(a).toBe(b);
    expect(calls).toEqual([
      "AAAUSDT 1w 520",
      "AAAUSDT 1d 365",
      "AAAUSDT 4h 500",
      "AAAUSDT 1h 500",
      "AAAUSDT 15m 600",
      "AAAUSDT 5m 600",
    ]);
    expect(a.W1).toEqual([]);
    expect(a.D1?.map((l) => l.price)).toEqual([110, 100]);
    vi.advanceTimersByTime(89_000);
    expect(await fetchGlobalLevels("AAAUSDT")).toBe(a);
    expect(calls).toHaveLength(6);
    await fetchGlobalLevels("AAAUSDT", true);
    expect(calls).toHaveLength(12);
    vi.advanceTimersByTime(91_000);
    await fetchGlobalLevels("AAAUSDT");
    expect(calls).toHaveLength(18);
  });
});

describe("BSU/BPU", () => {
  const o: BsuOptions = { tick: 0.1, pivotLen: 1, bpu1TolTicks: 0, maxLuft: 0.1 };
  const b = (high: number, close: number, low = 98): ChartCandle => ({
    time: 0,
    open: 99,
    high,
    low,
    close,
    volume: 1,
  });
  // A turn at 100 (bar 1), a pull-back, then the BPU-1 touching 100.0 to the tick (bar 3).
  const base = [b(99, 98.5, 97.5), b(100, 99), b(99.2, 98.8, 97), b(100.0, 99.5)];

  it.each([
    ["a follower within the luft", b(99.95, 99.4), "bpu2", 4, null],
    [
      "a poke through by more than the luft that closes back",
      b(100.3, 99.8),
      "falseBreak",
      null,
      null,
    ],
    ["a close beyond the level", b(100.3, 100.2), "broken", null, 4],
    ["a follower short by more than the luft", b(99.5, 99.2), "miss", null, null],
  ])("%s gives %s", (_name, follower, outcome, bpu2Idx, brokenIdx) => {
    const levels = detectBsuBpu([...base, follower, b(99, 98.6, 97.2)], o);
    const res = levels.filter((l) => l.kind === "resistance");
    expect(res).toHaveLength(1);
    expect(res[0]).toMatchObject({ price: 100, bsuIdx: 1, brokenIdx });
    expect(res[0]!.pairs).toEqual([{ bpu1Idx: 3, bpu2Idx, outcome }]);
  });

  it("leaves a BPU-1 on the last closed bar pending and adds no BSU for a second equal turn", () => {
    const levels = detectBsuBpu(base, o).filter((l) => l.kind === "resistance");
    expect(levels).toEqual([
      {
        kind: "resistance",
        price: 100,
        bsuIdx: 1,
        brokenIdx: null,
        pairs: [{ bpu1Idx: 3, bpu2Idx: null, outcome: "pending" }],
      },
    ]);
    // Bar 3 is itself a turn at 100 while the first level stands: still one level.
    const later = detectBsuBpu([...base, b(99.1, 98.9), b(99, 98.6)], o);
    expect(later.filter((l) => l.kind === "resistance").map((l) => l.bsuIdx)).toEqual([1]);
  });

  it("widens the touch by the tolerance in ticks", () => {
    const near = [b(99, 98.5, 97.5), b(100, 99), b(99.2, 98.8, 97), b(99.8, 99.5)];
    expect(detectBsuBpu(near, o).filter((l) => l.kind === "resistance")).toEqual([]);
    const res = detectBsuBpu(near, { ...o, bpu1TolTicks: 2 }).filter(
      (l) => l.kind === "resistance",
    );
    expect(res[0]?.pairs[0]).toEqual({ bpu1Idx: 3, bpu2Idx: null, outcome: "pending" });
  });

  it.each([
    ["no tick", { ...o, tick: 0 }],
    ["too few bars", { ...o, pivotLen: 2 }],
  ])("finds nothing with %s", (_name, opts) => {
    expect(detectBsuBpu(base.slice(0, 5), opts)).toEqual([]);
  });
});
