import { describe, expect, it } from "vitest";
import type { Candle } from "../../market/candles/klines";
import { dragZone } from "./replayChart";
import {
  INITIAL_TRAINER,
  loadHistory,
  markersOf,
  trainerReducer,
  type TrainerAction,
  type TrainerState,
} from "./trainer";

/** n flat bars at 100 a minute apart, with bar `dip` reaching down to 90. */
function bars(n: number, dip = -1): Candle[] {
  return Array.from({ length: n }, (_, i) => ({
    time: 60 * i,
    open: 100,
    high: 101,
    low: i === dip ? 90 : 99,
    close: 100,
    volume: 1,
  }));
}

const run = (s: TrainerState, ...actions: TrainerAction[]) => actions.reduce(trainerReducer, s);
const loaded = (candles: Candle[]) =>
  run(INITIAL_TRAINER, { type: "loaded", symbol: "BTCUSDT", interval: "5m", candles });

describe("the trainer's phases", () => {
  it("opens the zone at floor(0.55 × n) to the last bar", () => {
    const s = loaded(bars(41));
    expect(s.phase).toBe("zone");
    expect(s.zone).toEqual({ start: 22, end: 40 });
  });

  it("starts the replay at the zone start, and back in the zone keeps the replay's trades", () => {
    let s = run(loaded(bars(40)), { type: "setZone", start: 10, end: 20 }, { type: "start" });
    expect(s.replay.cursor).toBe(10);
    s = run(s, { type: "enter", side: "long" }, { type: "close" }, { type: "zone" });
    expect(s.phase).toBe("zone");
    expect(s.replay.trades).toHaveLength(1);
  });

  it("clears a stop pre-set while flat when going back to the zone", () => {
    let s = run(loaded(bars(40)), { type: "start" }, { type: "arm", kind: "sl" });
    s = run(s, { type: "price", price: 95 });
    expect(s.preset).toEqual({ sl: 95, tp: null });
    expect(markersOf(s)).toEqual({ entry: null, sl: 95, tp: null });
    s = run(s, { type: "zone" }, { type: "start" });
    expect(s.preset).toEqual({ sl: null, tp: null });
    s = run(s, { type: "enter", side: "long" });
    expect(s.replay.position?.sl).toBeNull();
  });

  it("ignores a zone set outside the zone phase", () => {
    const s = run(loaded(bars(40)), { type: "start" });
    expect(run(s, { type: "setZone", start: 1, end: 5 })).toBe(s);
  });
});

describe("the replay controls", () => {
  it("refuses a step back with a position open or at the zone start", () => {
    let s = run(loaded(bars(40)), { type: "start" });
    expect(run(s, { type: "back" })).toBe(s);
    s = run(s, { type: "step" }, { type: "enter", side: "short" });
    expect(run(s, { type: "back" })).toBe(s);
    s = run(s, { type: "close" }, { type: "back" });
    // Back one bar; the closed trade stays.
    expect(s.replay.cursor).toBe(s.zone.start);
    expect(s.replay.trades).toHaveLength(1);
  });

  it("enters with the pre-set stops and moves an open position's stop by a chart price", () => {
    let s = run(
      loaded(bars(40)),
      { type: "start" },
      { type: "arm", kind: "tp" },
      { type: "price", price: 104 },
      { type: "enter", side: "long" },
    );
    expect(s.replay.position).toMatchObject({ entry: 100, sl: null, tp: 104 });
    s = run(s, { type: "arm", kind: "sl" }, { type: "price", price: 97 });
    expect(s.replay.position).toMatchObject({ sl: 97, tp: 104 });
    expect(s.armed).toBeNull();
    // Without an armed kind a chart price changes nothing.
    expect(run(s, { type: "price", price: 50 })).toBe(s);
  });

  it("plays until the zone's last bar, closing the position there, then pauses", () => {
    let s = run(
      loaded(bars(40)),
      { type: "setZone", start: 30, end: 32 },
      { type: "start" },
      { type: "enter", side: "long" },
      { type: "play" },
    );
    s = run(s, { type: "tick" }, { type: "tick" });
    expect(s.replay.cursor).toBe(32);
    expect(s.playing).toBe(true);
    s = run(s, { type: "tick" });
    expect(s.playing).toBe(false);
    expect(s.replay.trades.map((t) => [t.reason, t.exitIdx])).toEqual([["zone-end", 32]]);
    expect(run(s, { type: "tick" })).toBe(s);
  });

  it("stops out on the bar that reaches the stop, and reset starts over paused", () => {
    let s = run(
      loaded(bars(40, 24)),
      { type: "start" },
      { type: "arm", kind: "sl" },
      { type: "price", price: 95 },
      { type: "enter", side: "long" },
      { type: "play" },
      { type: "tick" },
      { type: "step" },
    );
    expect(s.replay.trades[0]).toMatchObject({ reason: "sl", exit: 95, r: -1, exitIdx: 24 });
    s = run(s, { type: "reset" });
    expect(s.replay).toEqual({ cursor: 22, position: null, trades: [] });
    expect(s.playing).toBe(false);
  });
});

describe("zone drag", () => {
  const zone = { start: 10, end: 20 };
  it.each([
    ["one bar", 5, 6, zone],
    ["no move", 5, 5, zone],
    ["two bars", 5, 7, { start: 5, end: 7 }],
    ["leftwards", 30, 12, { start: 12, end: 30 }],
  ])("%s", (_, anchor, at, want) => {
    expect(dragZone(zone, anchor, at)).toEqual(want);
  });
});

describe("loadHistory", () => {
  it.each([
    [29, "not enough history for this pair/timeframe"],
    [30, null],
  ])("%i candles", async (n, error) => {
    const asked: unknown[] = [];
    const fetch = async (...args: unknown[]) => {
      asked.push(args);
      return bars(n);
    };
    const load = loadHistory(fetch, "ETHUSDT", "1h");
    if (error === null) await expect(load).resolves.toHaveLength(n);
    else await expect(load).rejects.toThrow(error);
    expect(asked).toEqual([["ETHUSDT", "1h", 1000]]);
  });

  it("passes the candle command's refusal on", async () => {
    const load = loadHistory(() => Promise.reject(new Error("network: timed out")), "X", "1m");
    await expect(load).rejects.toThrow("network: timed out");
  });
});
