import { describe, expect, it } from "vitest";
import {
  computeAuras,
  computeBaits,
  computeFvgs,
  computeGravityMap,
  computeMagnets,
  magnetGlow,
  magnetSpan,
  type DailyBar,
  type Magnet,
} from "./gravity";
import { TrueAtrCache, computeTrueAtr, type TrueAtrDay } from "./trueAtr";

const DAY = 86_400;
/** Monday 2024-01-01 00:00 UTC. */
const MONDAY = Date.UTC(2024, 0, 1) / 1000;

/** Closed days of the given ranges around 100, then a forming day of range `today`. */
function days(ranges: readonly number[], today = 4): TrueAtrDay[] {
  return [...ranges, today].map((r, i) => ({
    t: MONDAY + i * DAY,
    h: 100 + r / 2,
    l: 100 - r / 2,
    c: 100,
  }));
}

describe("true ATR", () => {
  it.each([
    ["a spike day among normal ones is left out", [10, 10, 10, 10, 10, 40, 10], 10, 1],
    ["five closed days with three normal average those three", [8, 30, 12, 2, 13], 11, 2],
    ["a dead day below half the median is left out", [10, 10, 10, 10, 10, 4, 10], 10, 1],
  ])("%s", (_name, ranges, atr, anomalies) => {
    const r = computeTrueAtr(days(ranges))!;
    expect(r.atr).toBeCloseTo(atr, 9);
    expect(r.anomalyTs).toHaveLength(anomalies);
    expect(r.usedTs.length + r.anomalyTs.length).toBeLessThanOrEqual(ranges.length);
  });

  it("ignores the forming day however wide it is, and says how much of the ATR it travelled", () => {
    const r = computeTrueAtr(days([10, 10, 10, 10, 10, 10], 7.5))!;
    expect(r.atr).toBe(10);
    expect(r.traveledToday).toBe(7.5);
    expect(r.traveledPct).toBe(0.75);
    expect(r.todayClose).toBe(100);
  });

  it("an ATR of 100 gives a stop of 20 and a target of 60", () => {
    const r = computeTrueAtr(days([100, 100, 100, 100, 100]))!;
    expect(r.atr).toBe(100);
    expect(r.slDist).toBeCloseTo(20, 9);
    expect(r.tpDist).toBeCloseTo(60, 9);
  });

  it.each([
    ["fewer than six days", [10, 10, 10, 10]],
    ["only four usable closed ranges", [10, 0, 10, 10, 10]],
    ["no range at all", [0, 0, 0, 0, 0, 0]],
  ])("answers null for %s", (_name, ranges) => {
    expect(computeTrueAtr(days(ranges))).toBeNull();
  });
});

describe("true ATR cache", () => {
  function cacheWith(load: () => Promise<TrueAtrDay[]>) {
    let now = 1_000_000;
    let calls = 0;
    const cache = new TrueAtrCache(
      () => {
        calls++;
        return load();
      },
      () => now,
    );
    return { cache, calls: () => calls, advance: (ms: number) => (now += ms) };
  }

  it("shares one request, keeps the result a minute and asks again after it or when forced", async () => {
    const c = cacheWith(async () => days([10, 10, 10, 10, 10]));
    const [a, b] = await Promise.all([c.cache.fetch("BTCUSDT"), c.cache.fetch("BTCUSDT")]);
    expect(a?.atr).toBe(10);
    expect(b).toBe(a);
    expect(c.calls()).toBe(1);
    c.advance(59_999);
    await c.cache.fetch("BTCUSDT");
    expect(c.calls()).toBe(1);
    await c.cache.fetch("BTCUSDT", true);
    expect(c.calls()).toBe(2);
    c.advance(60_000);
    await c.cache.fetch("BTCUSDT");
    expect(c.calls()).toBe(3);
    await c.cache.fetch("ETHUSDT");
    expect(c.calls()).toBe(4);
  });

  it("remembers a failure as null for a minute, then retries", async () => {
    let fail = true;
    const c = cacheWith(async () => {
      if (fail) throw new Error("offline");
      return days([10, 10, 10, 10, 10]);
    });
    expect(await c.cache.fetch("BTCUSDT")).toBeNull();
    fail = false;
    expect(await c.cache.fetch("BTCUSDT")).toBeNull();
    expect(c.calls()).toBe(1);
    c.advance(60_000);
    expect((await c.cache.fetch("BTCUSDT"))?.atr).toBe(10);
  });
});

describe("magnets", () => {
  it.each([
    ["at the price", 100, 100, 1],
    ["1.5 % away", 101.5, 100, 0.5],
    ["1.5 % below", 98.5, 100, 0.5],
    ["3 % away", 103, 100, 0],
    ["10 % away", 110, 100, 0],
    ["without a last price", 100, 0, 0],
  ])("a magnet %s glows as expected", (_name, price, last, glow) => {
    expect(magnetGlow(price, last)).toBeCloseTo(glow, 9);
  });

  // Mon..Sun of one week, then Mon..Wed of the next; the last closed day is Wednesday.
  const daily: DailyBar[] = Array.from({ length: 10 }, (_, i) => ({
    time: MONDAY + i * DAY,
    high: 110 + (i === 3 ? 5 : 0) + (i >= 7 ? -2 : 0),
    low: 90 - (i === 5 ? 4 : 0) + (i >= 7 ? 2 : 0),
  }));

  it("takes the last closed day's extremes and the previous week's", () => {
    const m = computeMagnets(daily, 100);
    const by = Object.fromEntries(m.map((x) => [x.label, x]));
    expect(by.PDH).toMatchObject({ price: 108, kind: "day" });
    expect(by.PDL).toMatchObject({ price: 92, kind: "day" });
    expect(by.PWH).toMatchObject({ price: 115, kind: "week" });
    expect(by.PWL).toMatchObject({ price: 86, kind: "week" });
    expect(magnetSpan("day", daily)).toEqual([MONDAY + 9 * DAY, MONDAY + 10 * DAY]);
    expect(magnetSpan("week", daily)).toEqual([MONDAY, MONDAY + 7 * DAY]);
  });

  it("has no magnets with fewer than two days, and no week ones without a previous week", () => {
    expect(computeMagnets(daily.slice(0, 1), 100)).toEqual([]);
    expect(computeMagnets(daily.slice(0, 3), 100).map((m) => m.label)).toEqual(["PDH", "PDL"]);
    expect(magnetSpan("week", daily.slice(0, 3))).toBeNull();
  });
});

interface Bar {
  o: number;
  h: number;
  l: number;
  c: number;
}

const QUIET: Bar = { o: 101.5, h: 101.9, l: 101.1, c: 101.5 };

function cols(bars: readonly Bar[]) {
  return {
    opens: bars.map((b) => b.o),
    highs: bars.map((b) => b.h),
    lows: bars.map((b) => b.l),
    closes: bars.map((b) => b.c),
    atr: bars.map(() => 1),
  };
}

const fvgsOf = (bars: readonly Bar[]) => {
  const c = cols(bars);
  return computeFvgs(c.highs, c.lows, c.opens, c.closes, c.atr, {
    lastPrice: bars[bars.length - 1]!.c,
  });
};

/** A bullish gap [100, 102] born at `p` and a bearish one [101.2, 103] born `apart` bars later. */
function gapPair(apart: number): { bars: Bar[]; bull: number; bear: number } {
  const bars: Bar[] = Array.from({ length: 5 }, () => QUIET);
  bars.push({ o: 99.5, h: 100, l: 99.3, c: 99.8 });
  bars.push({ o: 99.8, h: 102.6, l: 99.7, c: 102.5 });
  bars.push({ o: 102.5, h: 102.8, l: 102, c: 102.4 });
  const bull = bars.length - 1;
  while (bars.length < bull + apart - 2) bars.push(QUIET);
  bars.push({ o: 103.4, h: 103.6, l: 103, c: 103.2 });
  bars.push({ o: 103.2, h: 103.3, l: 101, c: 101.1 });
  bars.push({ o: 101.15, h: 101.2, l: 101.05, c: 101.1 });
  const bear = bars.length - 1;
  bars.push(QUIET, QUIET, QUIET);
  return { bars, bull, bear };
}

describe("fair value gaps", () => {
  it.each([
    ["40 bars apart form a BPR", 40, 1],
    ["41 bars apart form none", 41, 0],
  ])("overlapping opposite gaps %s", (_name, apart, count) => {
    const { bars, bull, bear } = gapPair(apart);
    expect(bear - bull).toBe(apart);
    const { fvgs, bprs } = fvgsOf(bars);
    expect(fvgs.map((g) => [g.dir, g.bornIdx]).sort()).toEqual([
      ["bear", bear],
      ["bull", bull],
    ]);
    expect(bprs).toHaveLength(count);
    if (count === 1) {
      expect(bprs[0]).toEqual({ top: 102, bot: 101.2, bornIdx: bear });
      expect(fvgs.find((g) => g.dir === "bull")!.bprWith).toBe(bear);
    } else {
      expect(fvgs.every((g) => g.bprWith === null)).toBe(true);
    }
  });

  it("tracks how deep price came back, and a close through the middle kills a gap", () => {
    const { bars } = gapPair(20);
    const bull = fvgsOf(bars).fvgs.find((g) => g.dir === "bull")!;
    // The deepest low after it is 101.0 of the bearish displacement: half of [100, 102].
    expect(bull.fillFrac).toBeCloseTo(0.5, 9);
    const killed = [...bars.slice(0, 8), { o: 101, h: 102.5, l: 100.4, c: 100.9 }, QUIET];
    expect(fvgsOf(killed).fvgs).toEqual([]);
  });

  it("keeps only the 14 live gaps nearest to the price", () => {
    const bars: Bar[] = [];
    for (let k = 0; k < 16; k++) {
      const b = 100 + 5 * k;
      bars.push({ o: b, h: b + 0.5, l: b - 0.1, c: b + 0.2 });
      bars.push({ o: b + 0.2, h: b + 3.1, l: b + 0.1, c: b + 3 });
      bars.push({ o: b + 3, h: b + 3.5, l: b + 1, c: b + 3.2 });
    }
    const { fvgs } = fvgsOf(bars);
    expect(fvgs).toHaveLength(14);
    expect(Math.min(...fvgs.map((g) => g.bornIdx))).toBe(2 + 3 * 2);
  });
});

describe("baits and auras", () => {
  const magnet = (price: number, last: number): Magnet => ({
    price,
    label: "PDH",
    kind: "day",
    glow: magnetGlow(price, last),
  });
  // A swing high of 100.8 between the price (100) and the magnets above.
  const highs = [100, 100.2, 100.4, 100.8, 100.3, 100.1, 100, 100, 100];
  const lows = highs.map((h) => h - 0.5);

  it.each([
    ["a glowing magnet 1.5 % above", 101.5, 1],
    ["a magnet 3 % above, which does not glow", 103, 0],
    ["a magnet below the swing", 100.6, 0],
  ])("%s gets %i bait", (_name, price, count) => {
    const baits = computeBaits(highs, lows, [magnet(price, 100)], 100);
    expect(baits).toHaveLength(count);
    if (count) expect(baits[0]).toEqual({ idx: 3, price: 100.8, side: "above", magnet: "PDH" });
  });

  it.each([
    [
      "a climax with a small body and a long lower wick",
      0.2,
      30,
      [{ idx: 60, dir: "bull", volMult: 3 }],
    ],
    ["a climax whose body moved price", 0.5, 30, []],
    ["a small body on ordinary volume", 0.2, 20, []],
  ])("%s", (_name, body, volume, expected) => {
    const n = 61;
    const opens = Array.from({ length: n }, () => 100);
    const closes = opens.map((o, i) => (i === n - 1 ? o + body : o + 0.5));
    const highs = opens.map((_, i) => (i === n - 1 ? 100.6 : 101));
    const lows = opens.map((_, i) => (i === n - 1 ? 99.2 : 100));
    const volumes = opens.map((_, i) => (i === n - 1 ? volume : 10));
    expect(computeAuras(opens, highs, lows, closes, volumes)).toEqual(expected);
  });
});

describe("gravity map", () => {
  it("needs 30 bars and picks the nearest gap no more than 85 % filled", () => {
    const { bars, bull, bear } = gapPair(20);
    // A wick deep into the bullish gap (90 % filled) without a close through its middle.
    bars[bars.length - 2] = { ...QUIET, l: 100.2 };
    const c = cols(bars);
    const times = bars.map((_, i) => i * 60);
    const vols = bars.map(() => 1);
    expect(
      computeGravityMap(times.slice(0, 29), c.opens, c.highs, c.lows, c.closes, vols, null),
    ).toBeNull();
    const map = computeGravityMap(times, c.opens, c.highs, c.lows, c.closes, vols, null, {
      fvgAtrMult: 0.01,
    })!;
    expect(map.lastPrice).toBe(101.5);
    expect(map.magnets).toEqual([]);
    expect(map.fvgs.map((g) => g.bornIdx).sort()).toEqual([bull, bear].sort());
    // The bullish gap's middle (101) is nearer to 101.5 than the bearish one's (102.1), but it is
    // nearly filled.
    expect(map.nearestFvg?.bornIdx).toBe(bear);
  });
});
