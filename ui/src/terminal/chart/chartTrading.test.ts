import { describe, expect, it } from "vitest";
import { trailProjection } from "./chartTrading";

describe("the chart's trail projection", () => {
  // Entry 100, 1 R = 2 price units: the price sits at entry ± pnlR × 2.
  const at = (side: "LONG" | "SHORT", pnlR: number | null) => ({
    side,
    entry: 100,
    price: pnlR === null ? 104 : 100 + (side === "LONG" ? 1 : -1) * pnlR * 2,
    pnlR,
  });
  it.each([
    ["2.6 R long, step 1 → 1 R above the entry", at("LONG", 2.6), 1, false, 102],
    ["1.9 R long, step 1 → nothing yet", at("LONG", 1.9), 1, false, null],
    ["2.0 R long, step 1 → 1 R", at("LONG", 2), 1, false, 102],
    ["3.1 R short, step 1 → 2 R below the entry", at("SHORT", 3.1), 1, false, 96],
    ["4.2 R long, step 1.5 → 1.5 R", at("LONG", 4.2), 1.5, false, 103],
    ["handed over → nothing", at("LONG", 2.6), 1, true, null],
    ["trail step off → nothing", at("LONG", 2.6), 0, false, null],
    ["no R basis → nothing", at("LONG", null), 1, false, null],
    ["in loss → nothing", at("LONG", -2.5), 1, false, null],
  ])("%s", (_name, hud, step, handedOver, want) => {
    expect(trailProjection(hud, step, handedOver)).toBe(want);
  });
  it("draws nothing without a readout", () => {
    expect(trailProjection(null, 1, false)).toBeNull();
  });
});
