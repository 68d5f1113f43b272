import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ChartSeries, REVEAL_MAX_BARS, clearCandleMemory, type SeriesSources } from "./chartSeries";
import type { Candle } from "../../market/candles/klines";

const MIN = 60;

function bars(count: number, lastTime: number, close = 100): Candle[] {
  return Array.from({ length: count }, (_, i) => ({
    time: lastTime - (count - 1 - i) * MIN,
    open: close,
    high: close,
    low: close,
    close,
    volume: 1,
  }));
}

const nowMinute = () => Math.floor(Date.now() / 1000 / MIN) * MIN;

function sources(answer: (limit: number, endTime?: number) => Candle[]) {
  const calls: { limit: number; endTime?: number }[] = [];
  const src: SeriesSources = {
    readCache: async () => [],
    fetchFast: async (_s, _i, limit, endTime) => {
      calls.push({ limit, endTime });
      return answer(limit, endTime);
    },
    secondsCandles: () => [],
  };
  return { src, calls, loads: () => calls.filter((c) => c.endTime === undefined).length };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-03-01T12:00:30Z"));
  clearCandleMemory();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("the chart's candle load", () => {
  it("a first answer of 200 bars triggers exactly eight retries at 4 s", async () => {
    const { src, calls, loads } = sources((_limit, endTime) =>
      endTime === undefined ? bars(200, nowMinute()) : [],
    );
    const series = new ChartSeries(undefined, src);
    series.start("BTCUSDT", "1m", "binance");
    await vi.advanceTimersByTimeAsync(0);
    expect(loads()).toBe(1);
    for (let i = 1; i <= 8; i++) {
      await vi.advanceTimersByTimeAsync(3999);
      expect(loads()).toBe(i);
      await vi.advanceTimersByTimeAsync(1);
      expect(loads()).toBe(i + 1);
    }
    // No ninth retry; the next load is the 45 s refresh.
    await vi.advanceTimersByTimeAsync(40_000);
    expect(loads()).toBe(9);
    expect(calls[0]!.limit).toBe(500);
    series.stop();
  });

  it("a full answer is not retried, and the deep history pages back to 5,000 bars", async () => {
    let oldest = 0;
    const { src, calls, loads } = sources((limit, endTime) => {
      if (endTime === undefined) return bars(limit, nowMinute());
      const page = bars(limit, Math.floor(endTime / 1000 / MIN) * MIN);
      oldest = page[0]!.time;
      return page;
    });
    const series = new ChartSeries(undefined, src);
    series.start("BTCUSDT", "1m", "binance");
    await vi.advanceTimersByTimeAsync(0);
    expect(loads()).toBe(1);
    // 500 + 3 × 1,500 reaches the target: no fourth page.
    expect(calls.filter((c) => c.endTime !== undefined).map((c) => c.limit)).toEqual([
      1500, 1500, 1500,
    ]);
    expect(series.candles).toHaveLength(5000);
    expect(series.candles[0]!.time).toBe(oldest);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(loads()).toBe(1);
    series.stop();
  });

  it("a refresh splices: deep history survives, the view follows the fresh bars", async () => {
    let close = 100;
    const { src } = sources((limit, endTime) =>
      endTime === undefined ? bars(limit, nowMinute(), close) : [],
    );
    const series = new ChartSeries(undefined, src);
    series.start("BTCUSDT", "1m", "binance");
    await vi.advanceTimersByTimeAsync(0);
    close = 101;
    await vi.advanceTimersByTimeAsync(48_000);
    expect(series.candles[series.candles.length - 1]!.close).toBe(101);
    expect(series.candles[0]!.close).toBe(100);
    series.stop();
  });

  it("a stale disk paint shows at once, a slow first answer is not asked for twice, and the hole is not drawn", async () => {
    const calls: number[] = [];
    let answer: (bars: Candle[]) => void = () => {};
    const src: SeriesSources = {
      readCache: async () => bars(500, nowMinute() - 600 * MIN),
      fetchFast: (_s, _i, limit, endTime) => {
        if (endTime !== undefined) return Promise.resolve([]);
        calls.push(limit);
        return new Promise((resolve) => (answer = resolve));
      },
      secondsCandles: () => [],
    };
    const series = new ChartSeries(undefined, src);
    series.start("BTCUSDT", "1m", "binance");
    await vi.advanceTimersByTimeAsync(0);
    expect(series.candles).toHaveLength(500);
    expect(series.flags).toMatchObject({ hasData: true, loading: true });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(calls).toHaveLength(1);
    answer(bars(500, nowMinute()));
    await vi.advanceTimersByTimeAsync(0);
    // The disk bars end more than 1.5 bars before the answer: dropped, no hole drawn.
    expect(series.candles).toHaveLength(500);
    expect(series.candles[499]!.time).toBe(nowMinute());
    series.stop();
  });

  it("a recent disk paint keeps its view unless it was sparse and the first answer outgrew it", async () => {
    const cases = [
      { disk: 500, answer: 500, refit: false },
      // Two bars cached by a tick estimate: their fit showed two bars of a long history.
      { disk: 2, answer: 500, refit: true },
      { disk: 2, answer: 2, refit: false },
    ];
    for (const c of cases) {
      clearCandleMemory();
      let answer: (bars: Candle[]) => void = () => {};
      const src: SeriesSources = {
        readCache: async () => bars(c.disk, nowMinute()),
        fetchFast: (_s, _i, _limit, endTime) =>
          endTime !== undefined
            ? Promise.resolve([])
            : new Promise((resolve) => (answer = resolve)),
        secondsCandles: () => [],
      };
      const series = new ChartSeries(undefined, src);
      series.start("BTCUSDT", "1m", "binance");
      await vi.advanceTimersByTimeAsync(0);
      expect(series.candles).toHaveLength(c.disk);
      series.pendingFit = false; // the disk paint was drawn and fitted
      answer(bars(c.answer, nowMinute()));
      await vi.advanceTimersByTimeAsync(0);
      expect(series.pendingFit, JSON.stringify(c)).toBe(c.refit);
      series.stop();
    }
  });

  it("a custom 120-minute interval fetches 1h with 1,000 bars, aggregates and never backfills", async () => {
    const hour = Math.floor(Date.now() / 3_600_000) * 3600;
    const calls: { interval: string; limit: number; endTime?: number }[] = [];
    const src: SeriesSources = {
      readCache: async () => [],
      fetchFast: async (_s, interval, limit, endTime) => {
        calls.push({ interval, limit, endTime });
        return Array.from({ length: limit }, (_, i) => ({
          ...bars(1, hour - (limit - 1 - i) * 3600)[0]!,
        }));
      },
      secondsCandles: () => [],
    };
    const series = new ChartSeries(undefined, src);
    series.start("BTCUSDT", "custom:120", "binance");
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toEqual([{ interval: "1h", limit: 1000, endTime: undefined }]);
    expect(series.candles.every((c) => c.time % 7200 === 0)).toBe(true);
    series.stop();
  });

  it("a failed first load reports the core's text; bars from memory stay", async () => {
    const { src } = sources(() => {
      throw "network: service unreachable";
    });
    const seen: (string | null)[] = [];
    const series = new ChartSeries((f) => seen.push(f.loadError), src);
    series.start("BTCUSDT", "1m", "binance");
    await vi.advanceTimersByTimeAsync(0);
    expect(series.flags).toMatchObject({
      loading: false,
      loadError: "network: service unreachable",
    });
    series.stop();
  });

  it("live prints fold into the forming bar only after history loaded, venue-matched", async () => {
    const t = nowMinute();
    const { src } = sources((limit, endTime) => (endTime === undefined ? bars(limit, t) : []));
    const series = new ChartSeries(undefined, src);
    series.start("BTCUSDT", "1m", "bybit");
    const print = (price: number, venue?: string) => [
      { symbol: "BTCUSDT", venue, price, qty: 1, ts: t * 1000 + 5000 },
    ];
    series.foldBatch(print(150, "bybit"));
    expect(series.candles).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(0);
    series.foldBatch(print(150));
    expect(series.candles[series.candles.length - 1]!.close).toBe(100);
    series.foldHostPrint("BTCUSDT", 120, t + 5);
    expect(series.candles[series.candles.length - 1]!.close).toBe(120);
    series.foldBatch(print(150, "bybit"));
    expect(series.candles[series.candles.length - 1]).toMatchObject({ close: 150, high: 150 });
    // Once the stream is live, the host's props are no longer folded.
    series.foldHostPrint("BTCUSDT", 90, t + 6);
    expect(series.candles[series.candles.length - 1]!.close).toBe(150);
    series.stop();
  });

  it("a seconds interval polls the seconds store and fetches nothing", async () => {
    let store: Candle[] = [];
    const { src, calls } = sources(() => []);
    src.secondsCandles = () => store;
    const series = new ChartSeries(undefined, src);
    series.start("BTCUSDT", "5s", "binance");
    await vi.advanceTimersByTimeAsync(1000);
    expect(series.candles).toEqual([]);
    store = bars(3, 1000);
    await vi.advanceTimersByTimeAsync(1000);
    expect(series.candles).toHaveLength(3);
    expect(series.flags.hasData).toBe(true);
    expect(calls).toEqual([]);
    series.stop();
  });
});

describe("paging back to a journal trade", () => {
  // The venue's 1m bars: any page ends at the asked end, and nothing is older than `listed`.
  const venue = (listed: number) =>
    sources((limit, endTime) => {
      const last = endTime === undefined ? nowMinute() : Math.floor(endTime / 1000 / MIN) * MIN;
      return bars(limit, last).filter((c) => c.time >= listed);
    });
  const gapless = (c: readonly Candle[]) =>
    c.every((b, i) => i === 0 || b.time - c[i - 1]!.time === MIN);

  it.each([
    ["five days back is paged in without a hole", 5 * 1440, 0, "reached"],
    ["within the loaded bars asks for nothing more", 60, 0, "reached"],
    ["further back than the reach stops at the reach", 40 * 1440, 0, "beyond"],
    ["older than the venue's first bar", 5 * 1440, 2 * 1440, "beyond"],
  ] as const)("%s", async (_name, minutesBack, listedMinutesAgo, want) => {
    const listed = listedMinutesAgo === 0 ? 0 : nowMinute() - listedMinutesAgo * MIN;
    const { src, calls } = venue(listed);
    const series = new ChartSeries(undefined, src);
    series.start("BTCUSDT", "1m", "binance");
    const from = nowMinute() - minutesBack * MIN;
    const reach = series.reveal(from);
    await vi.advanceTimersByTimeAsync(0);
    expect(await reach).toBe(want);
    expect(gapless(series.candles)).toBe(true);
    expect(series.candles.length).toBeLessThanOrEqual(REVEAL_MAX_BARS + 1500);
    if (want === "reached") expect(series.candles[0]!.time).toBeLessThanOrEqual(from);
    // Each page asks for the bars before the oldest one held.
    const pages = calls.filter((c) => c.endTime !== undefined);
    expect(pages.every((c) => c.limit === 1500)).toBe(true);
    series.stop();
  });

  it("a switch while paging ends it: no bar of the old symbol lands in the new series", async () => {
    const { src } = venue(0);
    const series = new ChartSeries(undefined, src);
    series.start("BTCUSDT", "1m", "binance");
    const reach = series.reveal(nowMinute() - 10 * 1440 * MIN);
    series.start("ETHUSDT", "1m", "binance");
    await vi.advanceTimersByTimeAsync(0);
    expect(await reach).toBe("stopped");
    expect(series.symbol).toBe("ETHUSDT");
    // The new series holds its own load and background history only.
    expect(series.candles.length).toBeLessThanOrEqual(5000);
    series.stop();
  });

  it("a custom interval is not paged: a trade before its bars is out of reach", async () => {
    const { src } = venue(0);
    const series = new ChartSeries(undefined, src);
    series.start("BTCUSDT", "custom:7", "binance");
    const reach = series.reveal(nowMinute() - 30 * 1440 * MIN);
    await vi.advanceTimersByTimeAsync(0);
    expect(await reach).toBe("beyond");
    series.stop();
  });
});
