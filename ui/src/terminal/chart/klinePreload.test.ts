// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type InstalledFakeIpc } from "../../shared/ipcFake";
import {
  claimPrefetch,
  noteChartInterval,
  prefetchOnHover,
  readCachedKlines,
} from "./klinePreload";

let fake: InstalledFakeIpc;
let fail = false;

beforeEach(() => {
  vi.useFakeTimers();
  fail = false;
  fake = installFakeIpc({
    fetch_klines_fast: () => {
      if (fail) throw "network: unreachable";
      return [];
    },
    read_klines_cache: () => {
      throw "boom";
    },
  });
});

afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
});

const warmed = () => fake.calls.filter((c) => c.command === "fetch_klines_fast");

describe("hover warm-up", () => {
  it("warms a coin once a minute, after 180 ms of rest, with the last native interval", async () => {
    noteChartInterval("15m");
    noteChartInterval("custom:90");
    noteChartInterval("5s");
    prefetchOnHover("ETHUSDT");
    await vi.advanceTimersByTimeAsync(179);
    expect(warmed()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(warmed()).toHaveLength(1);
    expect(warmed()[0]!.args).toMatchObject({ symbol: "ETHUSDT", interval: "15m", limit: 500 });
    prefetchOnHover("ETHUSDT");
    await vi.advanceTimersByTimeAsync(200);
    expect(warmed()).toHaveLength(1);
    // Leaving before the rest is over sends nothing.
    prefetchOnHover("SOLUSDT");
    prefetchOnHover(null);
    await vi.advanceTimersByTimeAsync(500);
    expect(warmed()).toHaveLength(1);
  });

  it("a failed warm-up lets the next hover retry at once", async () => {
    noteChartInterval("1h");
    fail = true;
    prefetchOnHover("ADAUSDT");
    await vi.advanceTimersByTimeAsync(180);
    fail = false;
    prefetchOnHover("ADAUSDT");
    await vi.advanceTimersByTimeAsync(180);
    expect(warmed().filter((c) => c.args.symbol === "ADAUSDT")).toHaveLength(2);
  });

  it("the throttle forgets the first key beyond 500", () => {
    const map = new Map<string, number>();
    expect(claimPrefetch(map, "a", 0)).toBe(true);
    expect(claimPrefetch(map, "a", 59_999)).toBe(false);
    expect(claimPrefetch(map, "a", 60_000)).toBe(true);
    for (let i = 0; i < 500; i++) claimPrefetch(map, `k${i}`, 0);
    expect(map.size).toBe(500);
    expect(map.has("a")).toBe(false);
  });

  it("a cache read that fails gives no bars", async () => {
    await expect(readCachedKlines("BTCUSDT", "1m", 10)).resolves.toEqual([]);
    expect(fake.calls.at(-1)).toEqual({
      command: "read_klines_cache",
      args: { symbol: "BTCUSDT", interval: "1m", limit: 10 },
    });
  });
});
