// The sizing calculator's own settings: which tab sizes the draft, the risk tab's amount and
// unit, and the budget tab's shares. The target R and the budget tab's stop percent are not kept
// here: they are the trade setting and the default stop basis, so calculator and settings agree.

import type { RiskUnit } from "./positionSizing";
import type { CalculatorTab } from "./sessionSizing";

export const RISK_CALC_KEY = "ht.riskCalc";

export interface RiskCalcSettings {
  tab: CalculatorTab;
  unit: RiskUnit;
  /** Dollars, or percent of the balance. */
  value: number;
  budgetPct: number;
  lossPct: number;
}

export const DEFAULT_RISK_CALC: Readonly<RiskCalcSettings> = Object.freeze({
  tab: "manual",
  unit: "usd",
  value: 50,
  budgetPct: 20,
  lossPct: 5,
});

const positive = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v > 0;
const share = (v: unknown, fallback: number) => (positive(v) && v <= 100 ? v : fallback);

/** The stored settings, older shapes included: a tab "usd" or "pct", or a record with `enabled`
 *  true, meant risk sizing; `mode` once carried the unit. */
export function loadRiskCalc(): RiskCalcSettings {
  let raw: unknown;
  try {
    raw = JSON.parse(localStorage.getItem(RISK_CALC_KEY) ?? "null");
  } catch {
    return { ...DEFAULT_RISK_CALC };
  }
  if (typeof raw !== "object" || raw === null || Array.isArray(raw))
    return { ...DEFAULT_RISK_CALC };
  const r = raw as Record<string, unknown>;
  const tab: CalculatorTab =
    r.tab === "manual" || r.tab === "risk" || r.tab === "budget"
      ? r.tab
      : r.tab === "usd" || r.tab === "pct" || r.enabled === true
        ? "risk"
        : "manual";
  const unit: RiskUnit =
    r.unit === "pct" || r.unit === "usd"
      ? r.unit
      : r.tab === "pct" || r.mode === "pct"
        ? "pct"
        : "usd";
  return {
    tab,
    unit,
    value: positive(r.value) ? r.value : DEFAULT_RISK_CALC.value,
    budgetPct: share(r.budgetPct, DEFAULT_RISK_CALC.budgetPct),
    lossPct: share(r.lossPct, DEFAULT_RISK_CALC.lossPct),
  };
}

/** Stores the settings as JSON; a failed write is ignored. */
export function saveRiskCalc(settings: RiskCalcSettings): void {
  try {
    localStorage.setItem(RISK_CALC_KEY, JSON.stringify(settings));
  } catch {
    // The session keeps them for this page.
  }
}

/** The risk amount as typed: never below 0, and at most 100 in percent of the balance. */
export function riskAmount(unit: RiskUnit, typed: number): number {
  const v = Number.isFinite(typed) ? Math.max(0, typed) : 0;
  return unit === "pct" ? Math.min(100, v) : v;
}
