import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setChartAdapter, type ChartCandle } from "@halvern/chart";
import { fetchLevelsPreferServer, fromServerLevels } from "./levelSource";
import { vprofileRows } from "./profileStudies";

describe("service levels", () => {
  it("reads each timeframe's levels, support when at least as many touches came from above", () => {
    const out = fromServerLevels({
      H4: [
        { price: 100, touches: 4, above: 3, below: 5, firstTs: 10, lastTs: 20 },
        { price: 110, above: 2, below: 2 },
        { price: 0, touches: 9 },
        { price: "x" },
        null,
      ],
      Q1: [{ price: 1 }],
      D1: "none",
    });
    expect(out).toEqual({
      H4: [
        {
          price: 100,
          touches: 4,
          lastIdx: 0,
          lastTime: 20,
          firstTime: 10,
          touchTimes: [],
          type: "resistance",
        },
        {
          price: 110,
          touches: 0,
          lastIdx: 0,
          lastTime: 0,
          firstTime: 0,
          touchTimes: [],
          type: "support",
        },
      ],
    });
    expect(fromServerLevels(undefined)).toEqual({});
  });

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

describe("server-first level fetch", () => {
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

  it("falls back to the page's own scan when the service has no levels, remembering 90 s", async () => {
    const fetchMock = vi.fn(async () => new Response("not found", { status: 404 }));
    vi.stubGlobal("fetch", fetchMock);
    let now = 1_000_000;
    const levels = await fetchLevelsPreferServer("ZZZUSDT", false, () => now);
    expect(String(fetchMock.mock.calls[0]![0 as never])).toMatch(/\/market\/levels\/ZZZUSDT$/);
    expect(scans.filter((s) => s.startsWith("ZZZUSDT"))).toHaveLength(6);
    expect(levels.D1?.map((l) => l.price)).toEqual([110, 100]);
    now += 89_000;
    expect(await fetchLevelsPreferServer("ZZZUSDT", false, () => now)).toBe(levels);
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });

  it("takes the service's answer when it has levels", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () =>
        Response.json({ byTf: { W1: [{ price: 50_000, touches: 3, above: 1, below: 0 }] } }),
      ),
    );
    const levels = await fetchLevelsPreferServer("YYYUSDT");
    expect(levels.W1?.[0]).toMatchObject({ price: 50_000, touches: 3, type: "support" });
    expect(scans.some((s) => s.startsWith("YYYUSDT"))).toBe(false);
  });
});
