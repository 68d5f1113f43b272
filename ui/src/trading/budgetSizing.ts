// Budget sizing: the share of the balance committed as margin, the share of the balance to
// lose at the stop and the stop distance set the quantity, and the leverage is solved from
// loss = margin × leverage × stop % (margin = balance × budget %).

import { roundToStep } from "./positionSizing";

/** A flat ceiling, not the venue's per-symbol brackets: a leverage the venue refuses is refused
 *  by `set_leverage` like a typed one. */
export const BUDGET_LEVERAGE_SAFETY_CAP = 100;

// Percent arithmetic leaves noise such as 0.3 ÷ 0.1 = 2.9999999999999996; a leverage that
// comes out whole must not be floored one lower and reported as capped.
const TOLERANCE = 1e-9;

export interface BudgetSizeInputs {
  balance: number;
  /** Percent of the balance committed as margin for this order. */
  budgetPct: number;
  /** Percent of the balance to lose at the stop. */
  lossPct: number;
  /** Stop distance as percent of price. */
  slPct: number;
  price: number;
  stepSize: number;
}

export interface BudgetSizeResult {
  qty: number | null;
  leverage: number | null;
  slDist: number | null;
  marginUsd: number | null;
  notionalUsd: number | null;
  actualLossUsd: number | null;
  /** The loss is below what lossPct asked for. */
  cappedByLeverage: boolean;
}

const NOT_COMPUTABLE: BudgetSizeResult = Object.freeze({
  qty: null,
  leverage: null,
  slDist: null,
  marginUsd: null,
  notionalUsd: null,
  actualLossUsd: null,
  cappedByLeverage: false,
});

export function sizeByBudget(inputs: BudgetSizeInputs): BudgetSizeResult {
  const { balance, budgetPct, lossPct, slPct, price, stepSize } = inputs;
  if (![balance, budgetPct, lossPct, slPct, price].every((v) => v > 0)) return NOT_COMPUTABLE;
  const slDist = (price * slPct) / 100;
  const wanted = lossPct / ((budgetPct * slPct) / 100);
  let leverage: number;
  let qty: number;
  let cappedByLeverage: boolean;
  if (wanted + TOLERANCE >= 1) {
    // Floored, never rounded up: losing less than asked is the safe side.
    leverage = Math.min(BUDGET_LEVERAGE_SAFETY_CAP, Math.floor(wanted + TOLERANCE));
    cappedByLeverage = leverage < wanted - TOLERANCE;
    qty = roundToStep((((balance * budgetPct) / 100) * leverage) / price, stepSize);
  } else {
    // Even 1x with the whole budget would lose more than asked: size by the loss instead and
    // use less than the budget.
    leverage = 1;
    cappedByLeverage = true;
    qty = roundToStep((balance * lossPct) / 100 / slDist, stepSize);
  }
  const notionalUsd = qty * price;
  return {
    qty,
    leverage,
    slDist,
    marginUsd: notionalUsd / leverage,
    notionalUsd,
    actualLossUsd: qty * slDist,
    cappedByLeverage,
  };
}
