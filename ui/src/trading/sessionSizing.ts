// How a symbol's trading session sizes its order draft on every redraw: the risk figures and
// the budget figures from the live price, balance and settings, the quantity the calculator
// proposes, and the stop distance a hovered price previews. The entry's stop is resolved from
// the same preview distance, so the placed stop matches the size.

import { sizeByBudget, type BudgetSizeResult } from "./budgetSizing";
import { slPctOf } from "./calculatorLocks";
import { sizePosition, type RiskUnit, type SizeResult } from "./positionSizing";
import { autoSlDistance, previewSlBasis, type SlBasisSettings } from "./riskSettings";

export type CalculatorTab = "manual" | "risk" | "budget";

export interface SizingContext {
  tab: CalculatorTab;
  unit: RiskUnit;
  /** The amount at risk of the risk tab, in dollars or percent of the balance. */
  value: number;
  budgetPct: number;
  lossPct: number;
  /** The last trade price, or null before the first print. */
  lastPrice: number | null;
  balance: number | null;
  /** The stop of the order draft, or null. */
  draftSl: number | null;
  slBasis: SlBasisSettings;
  /** The symbol's lot step, or null while unknown. */
  lotStep: number | null;
}

export interface SizingFigures {
  risk: SizeResult;
  budget: BudgetSizeResult;
  /** The quantity the calculator proposes; null on the manual tab. */
  autoQty: number | null;
}

export function sizingFigures(ctx: SizingContext): SizingFigures {
  const price = ctx.lastPrice ?? 0;
  const balance = ctx.balance ?? 0;
  const stepSize = ctx.lotStep ?? 0;
  const risk = sizePosition({
    // The budget tab sizes by budget; its risk figures are those of no risk sizing.
    tab: ctx.tab === "risk" ? "risk" : "manual",
    unit: ctx.unit,
    value: ctx.value,
    price,
    balance,
    slPrice: ctx.draftSl,
    // A risk basis would need the quantity it is meant to produce: the preview basis stands in.
    defaultSlDist: autoSlDistance(previewSlBasis(ctx.slBasis), 0, price, balance),
    stepSize,
  });
  const budget = sizeByBudget({
    balance,
    budgetPct: ctx.budgetPct,
    lossPct: ctx.lossPct,
    slPct: slPctOf(ctx.slBasis),
    price,
    stepSize,
  });
  const autoQty = ctx.tab === "budget" ? budget.qty : ctx.tab === "risk" ? risk.qty : null;
  return { risk, budget, autoQty };
}

/** The draft's quantity after sizing: the proposed quantity when it is above 0 and differs;
 *  the draft's quantity is never cleared. */
export function draftQtyAfterSizing(autoQty: number | null, draftQty: number | null) {
  return autoQty !== null && autoQty > 0 && autoQty !== draftQty ? autoQty : draftQty;
}

/** The stop distance previewed for a hovered price, or null. */
export function previewSlDistance(
  ctx: SizingContext,
  figures: SizingFigures,
  hoveredPrice: number,
): number | null {
  if (ctx.tab === "budget") {
    return hoveredPrice > 0 ? (hoveredPrice * slPctOf(ctx.slBasis)) / 100 : null;
  }
  return (
    figures.risk.slDist ??
    autoSlDistance(previewSlBasis(ctx.slBasis), 0, hoveredPrice, ctx.balance ?? 0)
  );
}
