import { describe, expect, it } from "vitest";
import {
  FLOW_BOX,
  SPOT_TF,
  coinPath,
  flowGeometry,
  noteMover,
  clearMoverHistory,
  readCoinDetail,
  readCoinPanel,
  readOverview,
  spotLimit,
  spotPath,
  spotTurnover,
  type FlowSeries,
  PERIODS,
} from "./model";

const set = (id: string) => SPOT_TF.find((s) => s.id === id)!;
// Spot kline rows as the exchange writes them: the quote volume is element 7, as text.
const rows = (quotes: number[]) => quotes.map((q, i) => [i, "1", "1", "1", "1", "1", i, String(q)]);

describe("spot turnover", () => {
  it.each([
    ["1H", 300],
    ["1D", 744],
    ["1W", 1000],
  ])("the %s set asks for %s candles", (id, limit) => {
    expect(spotLimit(set(id))).toBe(limit);
  });

  it("50 hourly candles on 1D make two buckets from the newest back and no trend", () => {
    const t = spotTurnover(rows(Array.from({ length: 50 }, (_, i) => i)), set("1D"))!;
    // The two oldest candles are left over; the buckets sum 2..25 and 26..49.
    expect(t.buckets).toEqual([324, 900]);
    expect(t.last).toBe(900);
    expect(t.changePct).toBeCloseTo(((900 - 324) / 324) * 100);
    expect(t.trend).toBeNull();
  });

  it.each([
    ["47 candles", rows(Array(47).fill(1))],
    ["an error object", { error: "no such symbol" }],
    ["nothing", []],
  ])("%s give no spot market", (_name, answer) => {
    expect(spotTurnover(answer, set("1D"))).toBeNull();
  });

  it.each([
    ["building", [1, 1, 1, 2, 2, 2], "building"],
    ["cooling", [2, 2, 2, 1, 1, 1], "cooling"],
  ])("six buckets whose last three are %s", (_n, perBucket, trend) => {
    const quotes = perBucket.flatMap((v) => Array(12).fill(v) as number[]);
    const t = spotTurnover(rows(quotes), set("1H"))!;
    expect(t.buckets).toHaveLength(6);
    expect(t.trend).toBe(trend);
  });

  it("reads an unreadable quote volume as 0 and gives no change against an empty bucket", () => {
    const quotes = [...Array(24).fill("x"), ...Array(24).fill(1)] as unknown as number[];
    const t = spotTurnover(rows(quotes), set("1D"))!;
    expect(t.buckets).toEqual([0, 24]);
    expect(t.changePct).toBeNull();
  });

  it("puts the symbol in the query encoded", () => {
    expect(spotPath("BTCUSDT", set("1D"))).toBe(
      "/market/spot-klines?symbol=BTCUSDT&interval=1h&limit=744",
    );
    expect(coinPath("A/B", PERIODS[1]!)).toBe("/onchain/coin/A%2FB?period=1h&limit=48");
  });
});

describe("the flow chart's geometry", () => {
  const series = (flows: number[], oi: number[]): FlowSeries => ({
    ts: flows.map((_, i) => i * 3_600_000),
    netflowUsd: flows,
    oiUsd: oi,
    last: {
      oiUsd: null,
      oiChgPct: null,
      netflowUsd: null,
      lsTop: null,
      price: null,
      priceChgPct: null,
    },
  });

  it("has nothing to draw for one point", () => {
    expect(flowGeometry(series([5], [1]))).toBeNull();
  });

  it("scales the largest flow to 92 % of the half-height, up for buying and down for selling", () => {
    const g = flowGeometry(series([100, -50], [1, 2]))!;
    const half = (FLOW_BOX.h - FLOW_BOX.top - FLOW_BOX.bottom) / 2;
    expect(g.bars[0]!.up).toBe(true);
    expect(g.bars[0]!.h).toBeCloseTo(half * 0.92);
    expect(g.bars[0]!.y + g.bars[0]!.h).toBeCloseTo(g.zeroY);
    expect(g.bars[1]!.up).toBe(false);
    expect(g.bars[1]!.y).toBeCloseTo(g.zeroY);
    expect(g.bars[1]!.h).toBeCloseTo(half * 0.46);
  });

  it("draws a flat open interest along the bottom", () => {
    const g = flowGeometry(series([1, 2, 3], [7, 7, 7]))!;
    const bottom = FLOW_BOX.h - FLOW_BOX.bottom;
    expect(g.line.map((p) => p.y)).toEqual([bottom, bottom, bottom]);
  });
});

describe("the service's answers", () => {
  it("reads the unavailable forms as empty, never as numbers", () => {
    const ov = readOverview({
      movers: null,
      whaleTop: [],
      whalePerCoin: [],
      unlocksSoon: [],
      unlocksAvailable: false,
      updatedAt: 1,
    });
    expect(ov).toMatchObject({ movers: null, whaleTop: [], unlocksAvailable: false });
    const d = readCoinDetail({
      series: null,
      whales: [],
      whaleAgg: null,
      supply: null,
      score: null,
    });
    expect(d).toEqual({ series: null, whales: [], whaleAgg: null, supply: null, score: null });
  });

  it("cuts a series to its shortest array and reads non-numbers as missing", () => {
    const d = readCoinDetail({
      series: { ts: [1, 2, 3], netflowUsd: [1, 2], oiUsd: [5, 6, 7], last: { lsTop: "1.2" } },
      score: { score: 12, bias: "<b>bullish</b>", components: [{ key: "k", value: "x", max: 25 }] },
    });
    expect(d.series?.ts).toEqual([1, 2]);
    expect(d.series?.last.lsTop).toBeNull();
    // The bias stays text; a component without a number is left out.
    expect(d.score).toEqual({ score: 12, bias: "<b>bullish</b>", components: [] });
  });

  it("reads the coin panel's volume cells per exchange", () => {
    const p = readCoinPanel({
      moneyFlow: { h1: { value: -5, changePct: null }, h24: null },
      exchangeVolumes: {
        exchanges: [{ exchange: "Binance", vol24h: { value: 10, changePct: 2 } }, { vol1h: {} }],
        totals: { vol24h: { value: 10, changePct: 2 } },
        available: true,
      },
    });
    expect(p.moneyFlow?.h1).toEqual({ value: -5, changePct: null });
    expect(p.moneyFlow?.d7).toBeNull();
    expect(p.exchangeVolumes?.exchanges).toHaveLength(1);
    expect(p.exchangeVolumes?.exchanges[0]?.cells.vol24h?.value).toBe(10);
  });
});

describe("the mover history", () => {
  it("keeps the last 24 distinct values per tab and coin", () => {
    clearMoverHistory();
    for (let i = 0; i < 30; i++) noteMover("flowIn", "AUSDT", i);
    noteMover("flowIn", "AUSDT", 29);
    const seen = noteMover("flowIn", "AUSDT", null);
    expect(seen).toHaveLength(24);
    expect(seen[0]).toBe(6);
    expect(seen[23]).toBe(29);
    expect(noteMover("oiGainers", "AUSDT", 1)).toEqual([1]);
  });
});
