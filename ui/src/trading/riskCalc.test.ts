// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_RISK_CALC, loadRiskCalc, RISK_CALC_KEY, riskAmount } from "./riskCalc";

beforeEach(() => localStorage.clear());

describe("the calculator's stored settings", () => {
  it.each([
    ["nothing", null, DEFAULT_RISK_CALC],
    ["bad JSON", "{tab", DEFAULT_RISK_CALC],
    [
      "the older risk switch in percent",
      '{"enabled": true, "mode": "pct", "value": 2}',
      { ...DEFAULT_RISK_CALC, tab: "risk", unit: "pct", value: 2 },
    ],
    ["an older dollar tab", '{"tab": "usd"}', { ...DEFAULT_RISK_CALC, tab: "risk" }],
    ["an older percent tab", '{"tab": "pct"}', { ...DEFAULT_RISK_CALC, tab: "risk", unit: "pct" }],
    [
      "the budget tab with shares out of range",
      '{"tab": "budget", "unit": "usd", "value": -3, "budgetPct": 150, "lossPct": 0}',
      { ...DEFAULT_RISK_CALC, tab: "budget" },
    ],
    ["an unknown tab", '{"tab": "atr", "enabled": false}', DEFAULT_RISK_CALC],
  ])("reads %s", (_, stored, expected) => {
    if (stored !== null) localStorage.setItem(RISK_CALC_KEY, stored);
    expect(loadRiskCalc()).toEqual(expected);
  });

  it.each([
    ["pct", 150, 100],
    ["pct", -5, 0],
    ["usd", 150, 150],
    ["usd", Number.NaN, 0],
  ] as const)("takes a typed %s amount of %s as %s", (unit, typed, stored) => {
    expect(riskAmount(unit, typed)).toBe(stored);
  });
});
