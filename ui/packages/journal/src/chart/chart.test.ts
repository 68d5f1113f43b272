import { beforeAll, describe, expect, it, vi } from "vitest";
import { paintCandles, type PlotView } from "./candlePlugin";
import {
  autoInterval,
  candleWindow,
  candlesToColumns,
  fmtPrice,
  loadCandles,
  parseBinanceRestCandle,
  priceAxisValues,
  priceDecimals,
  stepDecimals,
  timeAxisValues,
  type Candle,
} from "./chartMath";
import { resetRange, zoomAround } from "./zoomPanPlugin";

const T0 = 1_700_000_000_000;
const MIN = 60_000;
const HOUR = 60 * MIN;

describe("the trade's candles", () => {
  it.each([
    ["10 minutes", T0 + 10 * MIN, "1m"],
    ["3 hours", T0 + 3 * HOUR, "5m"],
    ["12 hours", T0 + 12 * HOUR, "15m"],
    ["2 days", T0 + 48 * HOUR, "1h"],
    ["10 days", T0 + 240 * HOUR, "4h"],
    // An open position counts one hour.
    ["an open position", null, "5m"],
  ] as const)("%s → %s", (_, close, tf) => {
    expect(autoInterval(T0, close)).toBe(tf);
  });

  it.each([
    // 3 days on 1m is far more than the venue gives at once.
    ["3 days on 1m", T0 + 72 * HOUR, "1m", 1000],
    // 10 minutes on 1m: 120 bars of margin each side, the trade's 10 and five more.
    ["10 minutes on 1m", T0 + 10 * MIN, "1m", 255],
  ] as const)("%s asks for %i candles", (_, close, tf, limit) => {
    const win = candleWindow(T0, close, tf, T0);
    expect(win.limit).toBe(limit);
    expect(win.start).toBeLessThan(T0);
    expect(win.end).toBeGreaterThan(close);
  });

  it("reads the venue's rows", () => {
    const c = parseBinanceRestCandle([
      T0,
      "1.5",
      "2",
      "1",
      "1.8",
      "100",
      T0 + MIN,
      "170",
      12,
      "40",
    ]);
    expect(c).toEqual({
      timestamp: T0 / 1000,
      open: 1.5,
      high: 2,
      low: 1,
      close: 1.8,
      volume: 100,
      turnover: 170,
      takerVol: 40,
      ts_ms: T0,
    });
    expect(parseBinanceRestCandle([T0, "1", "1", "1", "1", "1"]).takerVol).toBe(0);
  });

  it("asks the venue once per window and gives no chart for a single candle", async () => {
    const row = (i: number) => [T0 + i * MIN, "1", "2", "0.5", "1.5", "10"];
    const fetchImpl = vi.fn((url: string) =>
      Promise.resolve(
        new Response(JSON.stringify(url.includes("ONEUSDT") ? [row(0)] : [row(0), row(1)])),
      ),
    );
    const win = candleWindow(T0, T0 + 10 * MIN, "1m", T0);
    const f = fetchImpl as unknown as typeof fetch;
    expect(await loadCandles("http://v.test", "ONEUSDT", "1m", win, f)).toBeNull();
    expect((await loadCandles("http://v.test", "TWOUSDT", "1m", win, f))?.length).toBe(2);
    expect((await loadCandles("http://v.test", "TWOUSDT", "1m", win, f))?.length).toBe(2);
    expect(fetchImpl).toHaveBeenCalledTimes(2);
    const failing = vi.fn(() => Promise.reject(new Error("offline"))) as unknown as typeof fetch;
    expect(await loadCandles("http://v.test", "TWOUSDT", "5m", win, failing)).toBeNull();
  });
});

describe("price texts", () => {
  it.each([
    [0.009512, "0.009512"],
    [1234.5, "1234.50"],
    [1.5, "1.50"],
    [0, "0.00"],
    [Number.NaN, "—"],
    [-0.25, "-0.25"],
  ])("fmtPrice(%s) is %s", (v, text) => {
    expect(fmtPrice(v)).toBe(text);
  });

  it.each([
    [0.005, 3],
    [5, 0],
    [0.1, 1],
    [0.00025, 5],
    [0, 2],
  ])("stepDecimals(%s) is %i", (step, d) => {
    expect(stepDecimals(step)).toBe(d);
  });

  it("writes the axis with the decimals of its step", () => {
    expect(priceDecimals(0.009512)).toBe(7);
    expect(priceAxisValues([100, 100.5, 101])).toEqual(["100.0", "100.5", "101.0"]);
    // One label: the decimals of a tenth of it.
    expect(priceAxisValues([0.0125])).toEqual(["0.01250"]);
  });
});

describe("candle drawing", () => {
  // Path2D is the browser's; the recording one counts the bodies put in it.
  beforeAll(() => {
    class RecordingPath {
      rects = 0;
      rect() {
        this.rects += 1;
      }
      moveTo() {}
      lineTo() {}
    }
    vi.stubGlobal("Path2D", RecordingPath);
  });

  function recordingView(n: number): { view: PlotView; bodies: () => number } {
    const filled: Array<{ rects: number }> = [];
    const ctx = {
      save() {},
      restore() {},
      beginPath() {},
      rect() {},
      clip() {},
      stroke() {},
      fill(p: { rects: number }) {
        filled.push(p);
      },
    } as unknown as CanvasRenderingContext2D;
    const first = T0 / 1000;
    const last = first + (n - 1) * 60;
    const view: PlotView = {
      ctx,
      left: 0,
      top: 0,
      width: 1000,
      height: 300,
      pxRatio: 1,
      xMin: first,
      xMax: last,
      x: (t) => ((t - first) / (last - first)) * 1000,
      y: (p) => 300 - p,
    };
    // The first two fills are the bodies; the volume bars follow.
    return { view, bodies: () => (filled[0]?.rects ?? 0) + (filled[1]?.rects ?? 0) };
  }

  const candles = (n: number): Candle[] =>
    Array.from({ length: n }, (_, i) => ({
      timestamp: T0 / 1000 + i * 60,
      open: 100 + (i % 7),
      high: 110,
      low: 90,
      close: 100 + (i % 5),
      volume: 1 + (i % 3),
      turnover: 0,
      takerVol: 0,
      ts_ms: T0 + i * MIN,
    }));

  it.each([
    [5000, 500],
    [400, 400],
  ])("%i visible bars paint at most %i bodies", (n, most) => {
    const { view, bodies } = recordingView(n);
    const opts = { candleType: "solid" as const, volumePaneHeight: 0.15, maxVisibleCandles: 500 };
    const drawn = paintCandles(view, candlesToColumns(candles(n)), opts, {
      bull: "g",
      bear: "r",
      wick: "w",
    });
    expect(drawn).toBeLessThanOrEqual(most);
    expect(bodies()).toBe(drawn);
    expect(drawn).toBeGreaterThan(most * 0.9);
  });
});

describe("zoom and reset", () => {
  it("never zooms in below the fewest bars and stays within the limits", () => {
    expect(zoomAround([0, 100], 50, 0.01, 8, null)).toEqual([46, 54]);
    // Zooming out past the limits shows the limits.
    expect(zoomAround([0, 100], 0, 1 / 0.92, 8, [0, 105])).toEqual([0, 105]);
    // A zoom that would cross a limit is pushed back inside it.
    expect(zoomAround([0, 100], 100, 1.2, 8, [-5, 150])).toEqual([-5, 115]);
    expect(zoomAround([0, 100], 100, 2, 8, [-5, 150])).toEqual([-5, 150]);
  });

  it("resets to the latest bars with a small gap on the right", () => {
    const ts = Array.from({ length: 1000 }, (_, i) => i * 60);
    const o = {
      zoomFactor: 0.92,
      minBars: 8,
      futureBars: 100,
      initialFutureBars: 5,
      initialFrac: 0.25,
    };
    // 800 px wide: 100 bars, a gap of min(5, 12) bars.
    expect(resetRange(ts, 800, o)).toEqual([999 * 60 - 99 * 60, 999 * 60 + 5 * 60]);
    // Width unknown: a quarter of the bars.
    expect(resetRange(ts, null, o)[0]).toBe(999 * 60 - 249 * 60);
  });
});

describe("the journal chart's time axis", () => {
  it("writes 24-hour times, and the date at midnight, as the other charts do", () => {
    const at = (y: number, mo: number, d: number, h: number, mi: number) =>
      new Date(y, mo, d, h, mi).getTime() / 1000;
    expect(
      timeAxisValues([at(2026, 11, 15, 13, 5), at(2026, 11, 15, 0, 30), at(2026, 11, 16, 0, 0)]),
    ).toEqual(["13:05", "00:30", "12/16"]);
  });
});
