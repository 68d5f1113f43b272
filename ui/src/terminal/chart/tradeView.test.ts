import { describe, expect, it } from "vitest";
import type { TradeFocus } from "../../services/tradeFocus";
import type { Candle } from "../../market/candles/klines";
import { ROOM_BARS, tradeMarks, tradeWindow } from "./tradeView";

const MIN = 60;
// 2026-03-01 12:00:00 UTC.
const T0 = 1_772_366_400;
const ms = (sec: number) => sec * 1000;

const trade: TradeFocus = {
  symbol: "BTCUSDT",
  side: "LONG",
  entry: 100,
  exit: 110,
  openTime: ms(T0 + 30),
  closeTime: ms(T0 + 40 * MIN + 5),
};

function bars(from: number, count: number, step: number): Candle[] {
  return Array.from({ length: count }, (_, i) => ({
    time: from + i * step,
    open: 100,
    high: 101,
    low: 99,
    close: 100,
    volume: 1,
  }));
}

describe("the window of bars a journal trade opens the chart on", () => {
  const now = ms(T0 + 3 * 86_400);
  it.each([
    // A 40-minute trade on 1m: 41 bars, 20 bars of room each side (a quarter would be less).
    ["a short trade gets the fixed room", trade, MIN, T0 - 20 * MIN, T0 + 41 * MIN + 20 * MIN],
    // The same trade on 1h: one bar, the open's and the close's.
    ["a trade inside one bar", trade, 3600, T0 - 20 * 3600, T0 + 3600 + 20 * 3600],
    // 400 minutes on 1m: a quarter of the 401 bars' span each side is wider than 20 bars.
    [
      "a long trade gets a quarter of its span each side",
      { ...trade, closeTime: ms(T0 + 400 * MIN) },
      MIN,
      T0 - 401 * MIN * 0.25,
      T0 + 401 * MIN + 401 * MIN * 0.25,
    ],
    // Still open: its span runs to now.
    [
      "a trade without a close runs to now",
      { ...trade, exit: null, closeTime: null },
      MIN,
      T0 - (now / 1000 - T0 + MIN) * 0.25,
      now / 1000 + MIN + (now / 1000 - T0 + MIN) * 0.25,
    ],
  ] as const)("%s", (_name, focus, barSec, from, to) => {
    const w = tradeWindow(focus, barSec, now);
    expect(w.from).toBeCloseTo(from, 6);
    expect(w.to).toBeCloseTo(to, 6);
    // The whole trade is inside, far from "now" for a closed one.
    expect(w.from).toBeLessThanOrEqual(focus.openTime / 1000 - ROOM_BARS * barSec);
    if (focus.closeTime !== null) expect(w.to).toBeLessThan(now / 1000);
  });
});

describe("where a journal trade's marks go", () => {
  it.each([
    [
      "entry and exit on the 1m bars they fell in",
      trade,
      bars(T0 - 100 * MIN, 200, MIN),
      [
        { kind: "entry", time: T0, price: 100 },
        { kind: "exit", time: T0 + 40 * MIN, price: 110 },
      ],
    ],
    [
      "both on the one 1h bar that holds the trade",
      trade,
      bars(T0 - 10 * 3600, 20, 3600),
      [
        { kind: "entry", time: T0, price: 100 },
        { kind: "exit", time: T0, price: 110 },
      ],
    ],
    [
      "a short's marks at its own prices",
      { ...trade, side: "SHORT", entry: 110, exit: 104.5 },
      bars(T0 - 100 * MIN, 200, MIN),
      [
        { kind: "entry", time: T0, price: 110 },
        { kind: "exit", time: T0 + 40 * MIN, price: 104.5 },
      ],
    ],
    [
      "no entry mark before the loaded bars",
      trade,
      bars(T0 + 10 * MIN, 100, MIN),
      [{ kind: "exit", time: T0 + 40 * MIN, price: 110 }],
    ],
    [
      "no exit mark without an exit",
      { ...trade, exit: null, closeTime: null },
      bars(T0 - 100 * MIN, 200, MIN),
      [{ kind: "entry", time: T0, price: 100 }],
    ],
    ["none without bars", trade, [], []],
  ] as const)("%s", (_name, focus, candles, want) => {
    expect(tradeMarks(focus, candles)).toEqual(want);
  });
});
