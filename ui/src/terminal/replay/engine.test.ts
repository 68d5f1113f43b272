import { describe, expect, it } from "vitest";
import {
  checkExit,
  closeNow,
  closeTrade,
  enter,
  initState,
  sessionStats,
  setStops,
  stepForward,
  type ClosedTrade,
  type OpenPosition,
} from "./engine";

const bar = (low: number, high: number, close = (low + high) / 2) => ({ low, high, close });
const pos = (side: "long" | "short", entry: number, sl: number | null, tp: number | null) =>
  ({ side, entry, sl, tp, entryIdx: 0 }) satisfies OpenPosition;

describe("checkExit", () => {
  it.each([
    [
      "long, bar through both exits: the stop",
      pos("long", 100, 95, 110),
      bar(94, 111),
      { price: 95, reason: "sl" },
    ],
    [
      "long, stop touched exactly",
      pos("long", 100, 95, 110),
      bar(95, 105),
      { price: 95, reason: "sl" },
    ],
    ["long, target touched", pos("long", 100, 95, 110), bar(96, 110), { price: 110, reason: "tp" }],
    ["long, inside both", pos("long", 100, 95, 110), bar(96, 109), null],
    [
      "short, bar through both exits: the stop",
      pos("short", 100, 105, 90),
      bar(89, 106),
      { price: 105, reason: "sl" },
    ],
    [
      "short, target touched",
      pos("short", 100, 105, 90),
      bar(90, 104),
      { price: 90, reason: "tp" },
    ],
    ["short, a low under the stop is no exit", pos("short", 100, 105, null), bar(80, 104), null],
    ["no stop and no target", pos("long", 100, null, null), bar(1, 1000), null],
  ])("%s", (_, p, b, want) => {
    expect(checkExit(p, b)).toEqual(want);
  });
});

describe("closeTrade", () => {
  it.each([
    ["short 100 → 90 with its stop at 105", pos("short", 100, 105, null), 90, 10, 2],
    ["long 100 → 95 stopped at 95", pos("long", 100, 95, null), 95, -5, -1],
    ["long without a stop", pos("long", 100, null, null), 102, 2, null],
    ["a stop at the entry has no risk", pos("long", 100, 100, null), 102, 2, null],
  ])("%s", (_, p, exit, pnlPct, r) => {
    const t = closeTrade(p, exit, 3, "manual");
    expect(t.pnlPct).toBeCloseTo(pnlPct, 10);
    if (r === null) expect(t.r).toBeNull();
    else expect(t.r).toBeCloseTo(r, 10);
    expect(t).toMatchObject({ side: p.side, entry: 100, exit, entryIdx: 0, exitIdx: 3 });
  });
});

// Bars 0..5; a long entered at bar 1's close (100) with its stop at 95.
const BARS = [
  bar(99, 101, 100),
  bar(98, 102, 100),
  bar(97, 103, 101),
  bar(94, 99, 96),
  bar(95, 97, 96),
  bar(96, 98, 97),
];

describe("the replay state", () => {
  it("enters at the cursor bar's close, once, and never tests the entry bar", () => {
    let s = enter(initState(3), BARS, "long", 95, null);
    // Bar 3 dips to 94, under the stop, but it is the entry bar.
    expect(s.position).toEqual({ side: "long", entry: 96, sl: 95, tp: null, entryIdx: 3 });
    expect(enter(s, BARS, "short", null, null)).toBe(s);
    s = stepForward(s, BARS, 5);
    // Bar 4's low of 95 touches the stop.
    expect(s.cursor).toBe(4);
    expect(s.position).toBeNull();
    expect(s.trades).toEqual([
      {
        side: "long",
        entry: 96,
        exit: 95,
        entryIdx: 3,
        exitIdx: 4,
        reason: "sl",
        pnlPct: (-1 / 96) * 100,
        r: -1,
      },
    ]);
  });

  it("does nothing to enter past the last bar, or to set stops or close while flat", () => {
    const past = initState(BARS.length);
    expect(enter(past, BARS, "long", null, null)).toBe(past);
    const flat = initState(1);
    expect(setStops(flat, 1, 2)).toBe(flat);
    expect(closeNow(flat, BARS)).toBe(flat);
  });

  it("replaces both stops of a position and closes it by hand at the cursor's close", () => {
    let s = enter(initState(1), BARS, "short", 105, 90);
    s = setStops(s, 104, null);
    expect(s.position).toMatchObject({ sl: 104, tp: null });
    s = closeNow(stepForward(s, BARS, 5), BARS);
    expect(s.trades[0]).toMatchObject({ exit: 101, exitIdx: 2, reason: "manual", r: -0.25 });
    expect(s.cursor).toBe(2);
  });

  it("closes at the zone's last bar with zone-end and keeps the cursor; a further step does nothing", () => {
    let s = enter(initState(1), BARS, "long", 90, 120);
    s = stepForward(s, BARS, 2);
    expect(s.cursor).toBe(2);
    expect(s.position).not.toBeNull();
    s = stepForward(s, BARS, 2);
    expect(s.cursor).toBe(2);
    expect(s.trades).toHaveLength(1);
    expect(s.trades[0]).toMatchObject({ exit: 101, exitIdx: 2, reason: "zone-end" });
    expect(stepForward(s, BARS, 2)).toBe(s);
  });

  it("stops at the last loaded bar when the zone runs past it", () => {
    let s = initState(4);
    s = stepForward(s, BARS, 99);
    expect(s.cursor).toBe(5);
    expect(stepForward(s, BARS, 99)).toBe(s);
  });
});

describe("sessionStats", () => {
  const t = (pnlPct: number, r: number | null): ClosedTrade => ({
    side: "long",
    entry: 100,
    exit: 100 + pnlPct,
    entryIdx: 0,
    exitIdx: 1,
    reason: "manual",
    pnlPct,
    r,
  });

  it("counts a trade without a stop in n, win rate and total % but not in avg R; 0 % is a loss", () => {
    expect(sessionStats([t(4, 2), t(-1, -1), t(3, null), t(0, 0)])).toEqual({
      n: 4,
      wins: 2,
      losses: 2,
      winRate: 0.5,
      totalR: 1,
      avgR: 1 / 3,
      totalPct: 6,
      expectancy: 1.5,
    });
  });

  it("is all zeros without trades or without any R", () => {
    expect(sessionStats([])).toEqual({
      n: 0,
      wins: 0,
      losses: 0,
      winRate: 0,
      totalR: 0,
      avgR: 0,
      totalPct: 0,
      expectancy: 0,
    });
    expect(sessionStats([t(1, null)]).avgR).toBe(0);
  });
});
