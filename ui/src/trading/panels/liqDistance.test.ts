import { describe, expect, it } from "vitest";
import { impliedMarkPrice, liqDistancePct } from "./liqDistance";

describe("liquidation distance", () => {
  it.each([
    { entry: 100, size: 2, upnl: 10, mark: 105 },
    { entry: 100, size: -2, upnl: 10, mark: 95 },
    { entry: 100, size: 0, upnl: 10, mark: null },
  ])("implied mark of size $size at $entry with $upnl is $mark", ({ entry, size, upnl, mark }) => {
    expect(impliedMarkPrice(entry, size, upnl)).toBe(mark);
  });

  it.each([
    { liq: 84, mark: 105, pct: -20 },
    { liq: 126, mark: 105, pct: 20 },
    { liq: 0, mark: 105, pct: null },
    { liq: 84, mark: null, pct: null },
    { liq: 84, mark: -1, pct: null },
  ])("liquidation $liq against mark $mark is $pct %", ({ liq, mark, pct }) => {
    const got = liqDistancePct(liq, mark);
    if (pct === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(pct, 9);
  });
});
