import { describe, expect, it } from "vitest";
import { foldPrints } from "../../terminal/chart/liveFold";
import {
  aggregateCandles,
  applyLiveTrade,
  customBaseInterval,
  intervalSeconds,
  parseKlines,
  type Candle,
} from "./klines";
import { applySymbolTrade, canPatchLastBar, spliceCandles } from "../../terminal/chart/history";
import { clearSecondsCandles, getSecondsCandles, pushSecondTrade } from "./secondsCandles";

const bar = (time: number, close = 100, extra: Partial<Candle> = {}): Candle => ({
  time,
  open: close,
  high: close,
  low: close,
  close,
  volume: 1,
  ...extra,
});

const minutes = (from: number, count: number, step = 60): Candle[] =>
  Array.from({ length: count }, (_, i) => bar(from + i * step, 100 + i));

describe("intervals", () => {
  it.each([
    ["custom:90", 5400],
    ["custom:0", 60],
    ["custom:abc", 60],
    ["0s", 1],
    ["15s", 15],
    ["1M", 60],
    ["4h", 14400],
    ["3d", 259200],
  ])("%s is %i seconds", (interval, seconds) => {
    expect(intervalSeconds(interval)).toBe(seconds);
  });

  it.each([
    [90, "1m"],
    [120, "1h"],
    [45, "1m"],
  ])("a custom width of %i minutes is built from %s", (m, base) => {
    expect(customBaseInterval(m)).toBe(base);
  });

  it("reads Binance rows, keeping buyVol only where the row has it", () => {
    expect(
      parseKlines([
        [60_999, "1", "2", "0.5", "1.5", "10", 119_999, "0", 3, "4", "0", "0"],
        [120_000, 1, 2, 0.5, 1.5, 10],
      ]),
    ).toEqual([
      { time: 60, open: 1, high: 2, low: 0.5, close: 1.5, volume: 10, buyVol: 4 },
      { time: 120, open: 1, high: 2, low: 0.5, close: 1.5, volume: 10 },
    ]);
  });
});

describe("the live fold", () => {
  const base = [bar(0, 100, { buyVol: 0.5 }), bar(60, 101, { buyVol: 0.5 })];

  it.each<{ name: string; price: number; t: number; qty?: number; buy?: boolean; want: Candle[] }>([
    {
      name: "a print in the forming bar moves high, close, volume and known buyVol",
      price: 105,
      t: 70,
      qty: 2,
      buy: true,
      want: [base[0]!, { ...base[1]!, high: 105, close: 105, volume: 3, buyVol: 2.5 }],
    },
    {
      name: "a print of unknown side keeps a known buyVol",
      price: 99,
      t: 119,
      qty: 2,
      want: [base[0]!, { ...base[1]!, low: 99, close: 99, volume: 3, buyVol: 0.5 }],
    },
    {
      name: "two intervals later one flat bar bridges the gap",
      price: 103,
      t: 180,
      qty: 1,
      buy: false,
      want: [
        ...base,
        { time: 120, open: 101, high: 101, low: 101, close: 101, volume: 0, buyVol: 0 },
        { time: 180, open: 103, high: 103, low: 103, close: 103, volume: 1, buyVol: 0 },
      ],
    },
    {
      name: "three missing bars are bridged at the previous close",
      price: 103,
      t: 60 + 4 * 60,
      want: [
        ...base,
        ...[120, 180, 240].map((time) => ({
          time,
          open: 101,
          high: 101,
          low: 101,
          close: 101,
          volume: 0,
        })),
        { time: 300, open: 103, high: 103, low: 103, close: 103, volume: 0 },
      ],
    },
  ])("$name", ({ price, t, qty, buy, want }) => {
    expect(applyLiveTrade(base, 60, price, t, qty, buy)).toEqual(want);
  });

  it.each([
    ["a price of 0", 0, 70],
    ["a price that is not a number", Number.NaN, 70],
    ["a print twelve intervals later", 100, 60 + 12 * 60],
    ["a print in an earlier bucket", 100, 30],
  ])("%s leaves the series identical", (_name, price, t) => {
    expect(applyLiveTrade(base, 60, price, t, 1)).toBe(base);
  });

  it("a known side into a bar without buyVol leaves it unknown", () => {
    const out = applyLiveTrade([bar(0)], 60, 101, 10, 1, true);
    expect(out[0]!.buyVol).toBeUndefined();
  });

  it("an empty series starts with one bar at the bucket", () => {
    expect(applyLiveTrade([], 60, 50, 125, 2, true)).toEqual([
      { time: 120, open: 50, high: 50, low: 50, close: 50, volume: 2, buyVol: 2 },
    ]);
  });

  it("a print of another symbol changes nothing", () => {
    expect(applySymbolTrade(base, "BTCUSDT", "ETHUSDT", 60, 200, 70)).toBe(base);
    expect(applySymbolTrade(base, "BTCUSDT", "BTCUSDT", 60, 200, 70)).not.toBe(base);
  });

  it.each([
    ["binance", { price: 110, ts: 70_000, qty: 1 }, true],
    ["bybit", { price: 110, ts: 70_000, qty: 1 }, false],
    ["bybit", { price: 110, ts: 70_000, qty: 1, venue: "bybit" }, true],
    ["binance", { price: 110, ts: 70_000, qty: 1, venue: "okx" }, false],
  ])("a %s chart and the print %o: folded %s", (venue, print, folded) => {
    const { candles, matched } = foldPrints(
      base,
      [{ symbol: "BTCUSDT", ...print }],
      "BTCUSDT",
      venue,
      60,
    );
    expect(matched).toBe(folded);
    expect(candles[1]!.close).toBe(folded ? 110 : 101);
  });

  it("the aggressor is the negation of isBuyerMaker", () => {
    const { candles } = foldPrints(
      base,
      [
        { symbol: "X", price: 101, ts: 61_000, qty: 2, isBuyerMaker: false },
        { symbol: "X", price: 101, ts: 62_000, qty: 3, isBuyerMaker: true },
      ],
      "X",
      "binance",
      60,
    );
    expect(candles[1]!.buyVol).toBe(2.5);
    expect(candles[1]!.volume).toBe(6);
  });
});

describe("splicing", () => {
  it("a 500-bar refresh onto a 5,000-bar series keeps the 4,500 older bars", () => {
    const series = minutes(0, 5000);
    const refresh = minutes(4500 * 60, 500).map((c) => ({ ...c, close: c.close + 0.5 }));
    const out = spliceCandles(series, refresh, 60);
    expect(out).toHaveLength(5000);
    expect(out.slice(0, 4500)).toEqual(series.slice(0, 4500));
    expect(out.slice(4500)).toEqual(refresh);
  });

  it("older bars ending more than 1.5 bars before the refresh are dropped", () => {
    const stale = minutes(0, 10);
    const fresh = minutes(12 * 60, 5);
    expect(spliceCandles(stale, fresh, 60)).toBe(fresh);
    // Without a bar width nothing is judged stale.
    expect(spliceCandles(stale, fresh)).toHaveLength(15);
  });

  it("a forming bar newer than the answer survives, and an older page keeps live bars", () => {
    const view = minutes(600, 10);
    const answer = minutes(600, 9).map((c) => ({ ...c, close: 1 }));
    expect(spliceCandles(view, answer, 60).map((c) => c.close)).toEqual([...Array(9).fill(1), 109]);
    const older = minutes(0, 12);
    const joined = spliceCandles(older, view, 60);
    expect(joined.map((c) => c.time)).toEqual(minutes(0, 20).map((c) => c.time));
    expect(joined.slice(10)).toEqual(view);
  });

  it.each([
    ["empty incoming", minutes(0, 3), [], "base"],
    ["empty base", [], minutes(0, 3), "incoming"],
  ] as const)("%s hands back the other side", (_n, base, incoming, which) => {
    expect(spliceCandles(base, incoming, 60)).toBe(which === "base" ? base : incoming);
  });

  it("patches only the forming bar while the buffers hold the rest", () => {
    const candles = minutes(0, 3);
    const cols = [
      [0, 60, 120],
      [0, 0, 0],
      [0, 0, 0],
      [0, 0, 0],
      [100, 101, 999],
      [0, 0, 0],
    ];
    expect(canPatchLastBar(cols, candles, false)).toBe(true);
    expect(canPatchLastBar(cols, candles, true)).toBe(false);
    expect(canPatchLastBar(cols, [...candles, bar(180)], false)).toBe(false);
    expect(canPatchLastBar(cols.slice(0, 5), candles, false)).toBe(false);
    const movedClose = cols.map((c, i) => (i === 4 ? [100, 50, 999] : c));
    expect(canPatchLastBar(movedClose, candles, false)).toBe(false);
  });

  it("aggregates 1m into 15m, a bucket with an unknown buyVol has none", () => {
    const ones = Array.from({ length: 30 }, (_, i) =>
      bar(i * 60, 100 + i, i === 20 ? {} : { buyVol: 1 }),
    );
    const out = aggregateCandles(ones, 900);
    expect(out).toHaveLength(2);
    expect(out[0]).toMatchObject({ time: 0, open: 100, close: 114, high: 114, volume: 15 });
    expect(out[0]!.buyVol).toBe(15);
    expect(out[1]!.buyVol).toBeUndefined();
  });
});

describe("the seconds store", () => {
  it.each<{ name: string; prints: [number, number, number][]; want: Partial<Candle>[] }>([
    {
      name: "prints of one second make one bar",
      prints: [
        [10, 1, 5_000],
        [12, 2, 5_999],
        [9, 1, 5_500],
      ],
      want: [{ time: 5, open: 10, high: 12, low: 9, close: 9, volume: 4 }],
    },
    {
      name: "a print older than the last bar is ignored, a bad price too",
      prints: [
        [10, 1, 6_000],
        [11, 1, 5_000],
        [0, 1, 6_500],
        [Number.POSITIVE_INFINITY, 1, 6_500],
      ],
      want: [{ time: 6, close: 10, volume: 1 }],
    },
    {
      name: "a short silence is filled with flat seconds",
      prints: [
        [10, 1, 1_000],
        [11, 1, 4_000],
      ],
      want: [
        { time: 1, close: 10 },
        { time: 2, close: 10, volume: 0 },
        { time: 3, close: 10, volume: 0 },
        { time: 4, close: 11 },
      ],
    },
  ])("$name", ({ prints, want }) => {
    clearSecondsCandles();
    for (const [p, q, t] of prints) pushSecondTrade("S", p, q, t);
    const got = getSecondsCandles("S", 1);
    expect(got).toHaveLength(want.length);
    want.forEach((w, i) => expect(got[i]).toMatchObject(w));
  });

  it("after a 10-minute silence fills 299 flat seconds, then the new bar", () => {
    clearSecondsCandles();
    pushSecondTrade("S", 10, 1, 0);
    pushSecondTrade("S", 11, 1, 600_000);
    const got = getSecondsCandles("S", 1);
    expect(got).toHaveLength(1 + 299 + 1);
    expect(got[299]).toMatchObject({ time: 299, close: 10, volume: 0 });
    expect(got[300]).toMatchObject({ time: 600, close: 11 });
  });

  it("never starts more than 2,400 seconds before its newest print", () => {
    clearSecondsCandles();
    for (let s = 0; s <= 3000; s += 100) pushSecondTrade("S", 10, 1, s * 1000);
    const got = getSecondsCandles("S", 1);
    expect(got[0]!.time).toBeGreaterThanOrEqual(3000 - 2400);
    expect(got[got.length - 1]!.time).toBe(3000);
  });

  it("re-buckets into wider bars and hands out copies", () => {
    clearSecondsCandles();
    pushSecondTrade("S", 10, 1, 0);
    pushSecondTrade("S", 12, 1, 4_000);
    pushSecondTrade("S", 8, 1, 5_000);
    expect(getSecondsCandles("S", 5)).toEqual([
      { time: 0, open: 10, high: 12, low: 10, close: 12, volume: 2 },
      { time: 5, open: 8, high: 8, low: 8, close: 8, volume: 1 },
    ]);
    getSecondsCandles("S", 1)[0]!.close = -1;
    expect(getSecondsCandles("S", 1)[0]!.close).toBe(10);
    expect(getSecondsCandles("none", 1)).toEqual([]);
  });
});
