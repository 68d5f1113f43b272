import { describe, expect, it } from "vitest";
import { cardHeight, foldBudget, openCards, openOneCard, type CardShape } from "./foldBudget";

const card = (key: string, shape: Partial<CardShape> = {}): CardShape => ({
  key,
  toggles: 0,
  others: 2,
  customs: 0,
  foldable: true,
  ...shape,
});

describe("the fold budget", () => {
  it.each([
    [500, 520],
    [720, 520],
    [900, 700],
  ])("a window %i px high has a budget of %i px", (h, want) => {
    expect(foldBudget(h)).toBe(want);
  });

  it.each([
    [card("a", { toggles: 3, others: 1, customs: 1 }), 38 + 72 + 36 + 480 + 14],
    [card("b", { toggles: 0, others: 0, customs: 0 }), 52],
  ])("estimates a card's height", (c, want) => {
    expect(cardHeight(c)).toBe(want);
  });

  // Each plain card is 38 + 72 + 14 = 124 px; a custom card 38 + 480 + 14 = 532 px.
  const cards = [
    card("fixed", { others: 1, foldable: false }),
    card("risk", { others: 0, customs: 1 }),
    card("p1"),
    card("p2"),
    card("p3"),
  ];

  it("a short window folds the cards that no longer fit, in order", () => {
    const open = openCards(cards, new Map(), foldBudget(600));
    // fixed (88) + risk (532) = 620 > 520: risk stays folded; p1..p3 fit after it.
    expect([...open]).toEqual(["fixed", "p1", "p2", "p3"]);
  });

  it("a tall window opens everything", () => {
    expect(openCards(cards, new Map(), foldBudget(1400)).size).toBe(5);
  });

  it("the card the trader opens stays open and others close while the total passes the budget", () => {
    const budget = foldBudget(600);
    const before = openCards(cards, new Map(), budget);
    const states = openOneCard(cards, before, "risk", budget);
    const after = openCards(cards, states, budget);
    expect(after.has("risk")).toBe(true);
    expect([...after]).toEqual(["fixed", "risk"]);
  });

  it("a card the trader closed stays closed though it fits", () => {
    const open = openCards(cards, new Map([["p1", false]]), foldBudget(1400));
    expect(open.has("p1")).toBe(false);
  });
});
