import { describe, expect, it } from "vitest";
import {
  draftQtyAfterSizing,
  previewSlDistance,
  sizingFigures,
  type SizingContext,
} from "./sessionSizing";

const ctx: SizingContext = {
  tab: "risk",
  unit: "usd",
  value: 25,
  budgetPct: 20,
  lossPct: 5,
  lastPrice: 100,
  balance: 1000,
  draftSl: null,
  slBasis: { mode: "usd", value: 25 },
  lotStep: 0.001,
};

describe("the session's sizing", () => {
  it("sizes the risk tab from the preview basis when no stop is set", () => {
    // A dollar basis needs the quantity it would produce: 0.5 % of price stands in.
    const figures = sizingFigures(ctx);
    expect(figures.risk.slDist).toBeCloseTo(0.5, 12);
    expect(figures.autoQty).toBeCloseTo(50, 9);
    expect(previewSlDistance(ctx, figures, 120)).toBeCloseTo(0.5, 12);
  });

  it("sizes the risk tab from the draft's stop", () => {
    const withStop = { ...ctx, draftSl: 99 };
    const figures = sizingFigures(withStop);
    expect(figures.autoQty).toBeCloseTo(25, 9);
    expect(previewSlDistance(withStop, figures, 120)).toBe(1);
  });

  it("sizes the budget tab with the basis' stop percent and previews it at the hovered price", () => {
    const budget: SizingContext = {
      ...ctx,
      tab: "budget",
      slBasis: { mode: "pctPrice", value: 0.5 },
    };
    const figures = sizingFigures(budget);
    expect(figures.budget.leverage).toBe(50);
    expect(figures.autoQty).toBeCloseTo(100, 9);
    expect(previewSlDistance(budget, figures, 200)).toBe(1);
    expect(previewSlDistance(budget, figures, 0)).toBeNull();
  });

  it("proposes nothing on the manual tab or before the first price, and previews by the basis", () => {
    const manual = { ...ctx, tab: "manual" as const };
    const figures = sizingFigures(manual);
    expect(figures.autoQty).toBeNull();
    expect(previewSlDistance(manual, figures, 200)).toBe(1);
    expect(sizingFigures({ ...ctx, lastPrice: null }).autoQty).toBeNull();
  });

  it.each([
    [50, 10, 50],
    [50, null, 50],
    [50, 50, 50],
    [null, 10, 10],
    [0, 10, 10],
    [null, null, null],
  ])("a proposal of %j leaves a draft of %j at %j", (autoQty, draftQty, want) => {
    expect(draftQtyAfterSizing(autoQty, draftQty)).toBe(want);
  });
});
