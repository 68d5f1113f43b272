import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setChartAdapter, type ChartCandle } from "@halvern/chart";
import { fetchChartLevels } from "./levelSource";
import { vprofileRows } from "./profileStudies";

describe("volume profile rows", () => {
  it("skips malformed profile rows alone and needs a positive bin", () => {
    expect(
      vprofileRows({ binSize: 0.5, rows: [[101, 2, 1], [100, "3", 4], ["x", 1, 1], [99], null] }),
    ).toEqual({
      binSize: 0.5,
      rows: [
        { price: 100, buy: 3, sell: 4, total: 7, delta: -1 },
        { price: 101, buy: 2, sell: 1, total: 3, delta: 1 },
      ],
    });
    expect(vprofileRows({ binSize: 0, rows: [[1, 1, 1]] })).toBeNull();
    expect(vprofileRows({ binSize: 1, rows: [] })).toBeNull();
  });
});

describe("the chart's level fetch", () => {
  const scans: string[] = [];
  beforeAll(() => {
    const cycle = [105, 107, 110, 107, 105, 103, 101, 103];
    setChartAdapter({
      colors: () => ({}),
      dailyBars: async () => [],
      klines: async (symbol, interval) => {
        scans.push(`${symbol} ${interval}`);
        return [...cycle, ...cycle, ...cycle, 105].map((h, i): ChartCandle => ({
          time: i,
          open: h,
          high: h,
          low: h - 1,
          close: h,
          volume: 1,
        }));
      },
    });
  });
  afterEach(() => vi.unstubAllGlobals());

  it("scans on the page and asks the service nothing, remembering 90 s", async () => {
    const fetchMock = vi.fn(async () => new Response("not found", { status: 404 }));
    vi.stubGlobal("fetch", fetchMock);
    let now = 1_000_000;
    const levels = await fetchChartLevels("ZZZUSDT", false, () => now);
    expect(scans.filter((s) => s.startsWith("ZZZUSDT"))).toHaveLength(6);
    expect(levels.D1?.map((l) => l.price)).toEqual([110, 100]);
    now += 89_000;
    expect(await fetchChartLevels("ZZZUSDT", false, () => now)).toBe(levels);
    expect(scans.filter((s) => s.startsWith("ZZZUSDT"))).toHaveLength(6);
    expect(fetchMock).not.toHaveBeenCalled();
  });
});
