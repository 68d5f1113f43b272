import { describe, expect, it } from "vitest";
import type { AccumBox, DailyBar } from "@halvern/chart";
import { DEFAULT_CHART_SETTINGS, type ChartSettings } from "../../prefs/chartSettings";
import type { Candle } from "../../market/candles/klines";
import type { FeederTimers } from "./overlayFeeder";
import { ZoneOverlays, type ZoneHost } from "./zoneOverlays";

const DAY = 86_400;
const START = Date.UTC(2024, 0, 1) / 1000;

/** A wave with a spring at bar 40: a wick under the 20-bar low that closes back inside. */
function wave(n: number): Candle[] {
  return Array.from({ length: n }, (_, i) => {
    const close = 100 + Math.sin(i / 4) * 2;
    const spring = i === 40;
    return {
      time: START + i * 300,
      open: close - 0.2,
      high: close + 0.4,
      low: spring ? 95 : close - 0.4,
      close,
      volume: 10,
    };
  });
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function setup(patch: Partial<ChartSettings> = {}) {
  const live = new Map<number, () => void>();
  let next = 1;
  const timers: FeederTimers = {
    setInterval: (fn) => {
      live.set(next, fn);
      return next++;
    },
    clearInterval: (h) => live.delete(h as number),
  };
  const state = {
    candles: wave(80),
    settings: { ...DEFAULT_CHART_SETTINGS, ...patch } as ChartSettings,
    symbol: "BTCUSDT",
    tfSec: 300,
    gravityOn: false,
    repaints: 0,
    daily: deferred<DailyBar[]>(),
    accum: [] as { symbol: string; answer: ReturnType<typeof deferred<AccumBox[]>> }[],
  };
  const host: ZoneHost = {
    candles: () => state.candles,
    settings: () => state.settings,
    symbol: () => state.symbol,
    tfSec: () => state.tfSec,
    gravityOn: () => state.gravityOn,
    repaint: () => state.repaints++,
    dailyBars: () => state.daily.promise,
    accumulation: (symbol) => {
      const answer = deferred<AccumBox[]>();
      state.accum.push({ symbol, answer });
      return answer.promise;
    },
  };
  const z = new ZoneOverlays(host, timers);
  return { z, state, tick: () => [...live.values()].forEach((f) => f()) };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

const box = (top: number): AccumBox => ({
  top,
  bottom: top - 1,
  startIdx: 0,
  endIdx: 5,
  exitIdx: -1,
  startSec: START,
  endSec: START + 5 * 300,
  active: true,
  breakout: null,
});

describe("zone overlays of the chart panel", () => {
  it.each([
    ["up to 15-minute bars on 5-minute bars", 300, 1],
    ["above 15-minute bars on hourly bars", 3600, 0],
  ])("Spring marks show %s", (_name, tfSec, count) => {
    const { z, state } = setup({ showSpringUtad: true });
    state.tfSec = tfSec;
    z.refresh();
    expect(z.springUtad.value?.events.filter((e) => e.idx === 40)).toHaveLength(count);
  });

  it("computes a switched-on study at once, only again when its inputs change, and empties it when off", () => {
    const { z, state, tick } = setup({ showOrderBlocks: true });
    z.refresh();
    const first = z.orderBlocks.value;
    expect(first?.times).toHaveLength(80);
    tick();
    expect(z.orderBlocks.value).toBe(first);
    state.candles = wave(81);
    tick();
    expect(z.orderBlocks.value?.times).toHaveLength(81);
    const repaints = state.repaints;
    state.settings = { ...state.settings, showOrderBlocks: false };
    z.refresh();
    expect([z.orderBlocks.value, state.repaints]).toEqual([null, repaints + 1]);
  });

  it("draws the gravity map without magnets until the closed daily bars arrive", async () => {
    const { z, state } = setup();
    state.gravityOn = true;
    z.refresh();
    expect(z.gravity.value?.map?.magnets).toEqual([]);
    expect(z.gravity.showRay).toBe(true);
    state.daily.resolve([
      { time: START - 2 * DAY, high: 103, low: 97 },
      { time: START - DAY, high: 101.5, low: 98 },
    ]);
    await flush();
    const magnets = z.gravity.value?.map?.magnets.map((m) => [m.label, m.price]);
    expect(magnets).toEqual([
      ["PDH", 101.5],
      ["PDL", 98],
    ]);
    expect(z.gravity.value?.daily).toHaveLength(2);
  });

  it("waits for 30 bars before computing the gravity map", () => {
    const { z, state } = setup();
    state.gravityOn = true;
    state.candles = wave(29);
    z.refresh();
    expect(z.gravity.value).toBeNull();
  });

  it("empties the accumulation boxes before each fetch and drops an answer to an old question", async () => {
    const { z, state } = setup({ showAccumulation: true });
    z.refresh();
    expect(z.accumulation.value).toEqual({ zones: [] });
    state.symbol = "ETHUSDT";
    z.refresh();
    expect(state.accum.map((a) => a.symbol)).toEqual(["BTCUSDT", "ETHUSDT"]);
    state.accum[0]!.answer.resolve([box(50)]);
    await flush();
    expect(z.accumulation.value).toEqual({ zones: [] });
    state.accum[1]!.answer.resolve([box(60)]);
    await flush();
    expect(z.accumulation.value?.zones.map((b) => b.top)).toEqual([60]);
    state.settings = { ...state.settings, accumMinBars: 12 };
    z.refresh();
    expect(z.accumulation.value).toEqual({ zones: [] });
  });
});
