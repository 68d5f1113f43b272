import { describe, expect, it } from "vitest";
import type { SessionState } from "../../trading/session/sessionState";
import { positionRr } from "../positions/positionBar";
import { chartTradingOf, trailProjection } from "./chartTrading";

describe("the chart's position", () => {
  const state = (over: Partial<SessionState>): SessionState =>
    ({
      symbol: "BTCUSDT",
      position: { size: 4, entry: 100 },
      lastTrade: null,
      trail: null,
      activeSl: 98,
      activeTp: 102,
      draft: { qty: 1, orderType: "LIMIT", price: null, sl: 97, tp: 110 },
      accountBalance: null,
      leverage: null,
      openOrders: [],
      ...over,
    }) as SessionState;

  it("reads the R:R the ladder's card reads, from the legs' quantities", () => {
    // A leg of 1 at 102 and the closing leg at 106 (the other 3): (1 × 2 + 3 × 6) / 4 / 2.
    const legs = [
      { price: 102, qty: 1 },
      { price: 106, qty: 0 },
    ];
    const chart = chartTradingOf(state({}), legs);
    const card = positionRr(
      100,
      98,
      legs.map((l) => ({ ...l, filledQty: 0 })),
      4,
    );
    expect(chart.rr).toBe(2.5);
    expect(chart.rr).toBe(card);
    expect(chart.tpLevels).toEqual([102, 106]);
    // One closing target is the whole position.
    expect(chartTradingOf(state({ activeTp: 103 }), null).rr).toBe(1.5);
  });

  it("draws the position's resting stop and target, never an order's choice still in the draft", () => {
    const chart = chartTradingOf(state({ activeSl: null, activeTp: null }), null);
    expect([chart.slPrice, chart.tpPrice, chart.rr]).toEqual([null, null, null]);
  });
});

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
