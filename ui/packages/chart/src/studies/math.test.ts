import { beforeAll, describe, expect, it } from "vitest";
import { setChartAdapter } from "../adapter";
import { formatUsdShort } from "../usdShort";
import { computeStudy } from "./compute";
import { alignPoints, oiPeriodFor } from "./deriv";
import { crosses, ema, pivotLevels, rsi, shift, stochastic, wma } from "./math";
import { mondayWeekKey, periodStart, pivotPeriodFor } from "./periods";
import { toSeries } from "./series";
import { STUDY_DEFS } from "./registry";
import { fmtValue, formatPrice, histColor } from "./style";
import { closesCandles } from "./testCandles";
import type { StudyInstance } from "./types";
import { dropPartialFirstSession, sessionVwap } from "./vwap";
import { periodKeyFn } from "./periods";

const DAY = 86_400;
/** Monday 2024-01-01 00:00 UTC. */
const MONDAY = Date.UTC(2024, 0, 1) / 1000;

beforeAll(() => {
  setChartAdapter({
    colors: () => ({ bull: "#00ff00", bear: "#ff0000", mid: "#808080" }),
    klines: async () => [],
    dailyBars: async () => [],
  });
});

function inst(type: string, inputs: StudyInstance["inputs"] = {}): StudyInstance {
  const def = STUDY_DEFS[type]!;
  return {
    id: `t-${type}-${JSON.stringify(inputs)}`,
    type,
    inputs: { ...Object.fromEntries(def.inputs.map((i) => [i.key, i.def])), ...inputs },
    style: {},
    levels: [],
    pane: "price",
    visible: true,
    alerts: {},
  };
}

describe("indicator math", () => {
  it.each([
    ["ema of 1..4 over 3", () => ema([1, 2, 3, 4], 3), [null, null, 2, 3]],
    ["wma of 1..3 over 3", () => wma([1, 2, 3], 3), [null, null, 14 / 6]],
    ["shift right by 2", () => shift([1, 2, 3, 4], 2), [null, null, 1, 2]],
    ["shift left by 1", () => shift([1, 2, 3, 4], -1), [2, 3, 4, null]],
  ])("%s", (_name, run, want) => {
    const got = run();
    expect(got.length).toBe(want.length);
    got.forEach((v, i) =>
      want[i] === null ? expect(v).toBeNull() : expect(v).toBeCloseTo(want[i]!, 10),
    );
  });

  it("RSI of a strictly rising series is 100 from the period on", () => {
    const r = rsi(
      Array.from({ length: 30 }, (_, i) => 100 + i),
      14,
    );
    expect(r.slice(0, 14).every((v) => v === null)).toBe(true);
    expect(r.slice(14).every((v) => v === 100)).toBe(true);
  });

  it("classic pivots of H 110, L 90, C 100", () => {
    expect(pivotLevels(110, 90, 100, "classic")).toEqual({
      P: 100,
      R1: 110,
      S1: 90,
      R2: 120,
      S2: 80,
      R3: 130,
      S3: 70,
    });
  });

  it("a stochastic cross at 50 is no signal, one in the 80 zone is", () => {
    // Flat, then a climb to the top of the range and back: %K and %D cross near 50 on the way.
    const closes = [
      ...Array(20).fill(100),
      ...Array.from({ length: 15 }, (_, i) => 100 + i),
      ...Array.from({ length: 15 }, (_, i) => 114 - i * 2),
    ];
    const candles = closesCandles(closes);
    const st = stochastic(toSeries(candles), 14, 3, 3);
    const out = computeStudy(inst("stoch"), candles)!;
    for (const s of out.signals ?? []) {
      const k = st.k[s.i] ?? 50;
      expect(k < 20 || k > 80).toBe(true);
    }
    // The fixture does cross in the middle of the range; none of those crosses is reported.
    const middle = crosses(st.k, st.d, "cross").filter((c) => {
      const k = st.k[c.i] ?? 50;
      return k >= 20 && k <= 80;
    });
    expect(middle.length).toBeGreaterThan(0);
    expect(out.signals!.filter((s) => middle.some((m) => m.i === s.i))).toEqual([]);
  });
});

describe("calendar periods", () => {
  it.each([
    ["day", DAY, "week"],
    ["2d", DAY, "2d"],
    ["month", 2_592_000, "year"],
    ["week", 604_800, "month"],
    ["day", 3600, "day"],
  ])("pivotPeriodFor(%s, %d) is %s", (p, sec, want) => {
    expect(pivotPeriodFor(p, sec)).toBe(want);
  });

  it("Monday 00:00 UTC starts a week; Sunday 23:59 belongs to the one before", () => {
    expect(mondayWeekKey(MONDAY)).toBe(mondayWeekKey(MONDAY - 60) + 1);
    expect(mondayWeekKey(MONDAY + 7 * DAY - 1)).toBe(mondayWeekKey(MONDAY));
  });

  it("two-week blocks start on a Monday, 1,209,600 s apart", () => {
    const a = periodStart("2w", MONDAY + 3 * DAY);
    const b = periodStart("2w", a + 1_209_600 + 5);
    expect(new Date(a * 1000).getUTCDay()).toBe(1);
    expect(b - a).toBe(1_209_600);
  });
});

describe("session VWAP", () => {
  const bars = (startHour: number, hours: number) =>
    Array.from({ length: hours }, (_, i) => ({
      time: MONDAY + (startHour + i) * 3600,
      high: 101,
      low: 99,
      close: 100,
      volume: 1,
    }));

  it("a history from 08:00 UTC has no day VWAP on day 1 and a full one from the next midnight", () => {
    const b = bars(8, 30);
    const key = periodKeyFn("day");
    const r = dropPartialFirstSession(sessionVwap(b, key), b, key);
    expect(r.vwap.slice(0, 16).every((v) => v === null)).toBe(true);
    expect(r.vwap[16]).toBeCloseTo(100, 10);
  });

  it("a history starting exactly at midnight keeps its first day", () => {
    const b = bars(0, 5);
    const key = periodKeyFn("day");
    const r = dropPartialFirstSession(sessionVwap(b, key), b, key);
    expect(r.vwap[0]).toBeCloseTo(100, 10);
  });
});

describe("engine studies", () => {
  it("a 1-day chart shows weekly pivots: one set of levels per Monday week", () => {
    const candles = Array.from({ length: 28 }, (_, i) => ({
      time: MONDAY + i * DAY,
      open: 100,
      high: 100 + (i % 7),
      low: 90 - (i % 7),
      close: 95 + Math.floor(i / 7),
      volume: 1,
    }));
    const out = computeStudy(inst("pivots"), candles, { symbol: "T1", tfSec: DAY })!;
    const p = out.plots.P!;
    expect(p.slice(0, 7).every((v) => v === null)).toBe(true);
    expect(p[7]).toBeNull();
    // Week 1: H 106, L 84, C 95 → P = 95.
    expect(p[8]).toBeCloseTo((106 + 84 + 95) / 3, 10);
    expect(new Set(p.slice(8, 14)).size).toBe(1);
    expect(p[14]).toBeNull();
    expect(p[15]).toBeCloseTo((106 + 84 + 96) / 3, 10);
  });

  it.each([
    ["percent", 0.01],
    ["annual", 10.95],
  ])("funding 0.0001 displays as %s %d", (display, want) => {
    const candles = closesCandles([1, 2, 3], 3600, 1000 * 3600);
    const ext = alignPoints([{ t: 0, a: 0.0001, b: 0 }], candles, 3600);
    const out = STUDY_DEFS.funding!.compute(toSeries(candles), { display }, ext);
    expect(out.plots.pos![2]).toBeCloseTo(want, 10);
    expect(out.plots.neg![2]).toBeNull();
  });

  it("USD delta of volume 10, taker-buy 7, close 50 is 200", () => {
    const c = [
      { time: 0, open: 50, high: 50, low: 50, close: 50, volume: 10, buyVol: 7 },
      { time: 60, open: 50, high: 50, low: 50, close: 50, volume: 10 },
    ];
    const out = computeStudy(inst("delta", { unit: "usd" }), c)!;
    expect(out.plots.delta).toEqual([200, null]);
  });

  it("CVD restarts at each UTC day and after a bar of unknown delta", () => {
    const t = (h: number) => MONDAY + h * 3600;
    const c = [
      { time: t(22), open: 1, high: 1, low: 1, close: 1, volume: 10, buyVol: 6 },
      { time: t(23), open: 1, high: 1, low: 1, close: 1, volume: 10, buyVol: 6 },
      { time: t(24), open: 1, high: 1, low: 1, close: 1, volume: 10, buyVol: 8 },
      { time: t(25), open: 1, high: 1, low: 1, close: 1, volume: 10 },
      { time: t(26), open: 1, high: 1, low: 1, close: 1, volume: 10, buyVol: 4 },
      { time: t(27), open: 1, high: 1, low: 1, close: 1, volume: 10, buyVol: 4 },
    ];
    expect(computeStudy(inst("cvd"), c)!.plots.cvd).toEqual([2, 4, 6, null, -2, -4]);
  });

  it("an open-interest point stamped at a bar's close belongs to that bar", () => {
    const candles = closesCandles([1, 2, 3], 300, 0);
    const ext = alignPoints(
      [
        { t: 300, a: 1, b: 10 },
        { t: 600, a: 2, b: 20 },
      ],
      candles,
      300,
    );
    expect(ext.b).toEqual([10, 20, 20]);
  });

  it.each([
    [60, "5m"],
    [3600, "1h"],
    [604_800, "1d"],
  ])("open-interest period for %d s bars is %s", (tf, want) => {
    expect(oiPeriodFor(tf)).toBe(want);
  });
});

describe("number formats", () => {
  it.each([
    [fmtValue, 123_456, "123.5K"],
    [fmtValue, 0.01234, "0.0123"],
    [fmtValue, 2_345_678_901, "2.35B"],
    [formatPrice, 64210.5, "64,210.50"],
    [formatPrice, 1.23456, "1.2346"],
    [formatPrice, 0.0123456, "0.012346"],
    [formatUsdShort, -1234, "-1.2k"],
  ])("%o of %d reads %s", (fn, v, want) => {
    expect((fn as (n: number) => string)(v)).toBe(want);
  });

  it.each([
    [-2, -3, "rgba(255,0,0,0.45)"],
    [-3, -2, "#ff0000"],
    [2, 1, "#00ff00"],
    [1, 2, "rgba(0,255,0,0.45)"],
  ])("histogram %d after %d is %s", (v, prev, want) => {
    expect(histColor(v, prev)).toBe(want);
  });
});
