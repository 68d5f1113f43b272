import { describe, expect, it } from "vitest";
import { fitText, placeLabels, wholeForm } from "./labelFit";

const mono = (t: string) => t.length * 6;

describe("fitted texts", () => {
  it.each([
    ["the full form where it fits", ["61617.00", "61617"], 48, "61617.00"],
    ["the next form where the full one does not", ["61617.00", "61617"], 40, "61617"],
    ["nothing where no form fits", ["61617.00", "61617"], 20, null],
    ["a missing or empty form is passed over", [null, "", "9k"], 20, "9k"],
  ] as const)("%s", (_name, forms, room, want) => {
    expect(fitText(forms, room, mono)).toBe(want);
  });

  it.each([
    ["1.23M", "1M"],
    ["12.3M", "12M"],
    ["\u22123.0", "\u22123"],
    ["+1.5k", "+2k"],
    ["$12.5k", "$13k"],
    ["292k", null],
    ["0.25", null],
    ["BID", null],
  ] as const)("the shorter form of %s is %s", (text, want) => {
    expect(wholeForm(text)).toBe(want);
  });
});

describe("labels placed clear of each other", () => {
  const box = (id: string, y: number, x = 100, w = 40) => ({ id, x, y, w, h: 12 });

  it.each([
    ["at whole pixels", 100],
    // 26.3 + 12 + 2 - 12 - 2 rounds below 26.3: the placement met the same label again for ever
    ["at a fraction whose sum does not round back", 26.3],
  ])("labels at one height stack downwards %s, each clear of the one above", (_name, y) => {
    const placed = placeLabels([box("a", y), box("b", y), box("c", y)], 0, 400);
    expect([...placed.values()]).toEqual([y, y + 14, y + 28]);
  });

  it("a label side by side with another keeps its height, one past the bottom is left out", () => {
    const placed = placeLabels(
      [box("left", 50, 40, 30), box("right", 50, 200, 30), box("low", 390), box("under", 392)],
      0,
      400,
    );
    expect(Object.fromEntries(placed)).toEqual({ left: 50, right: 50, low: 390 });
  });

  it("a label above the top is moved down into the room", () => {
    expect(placeLabels([box("a", 4)], 0, 400).get("a")).toBe(12);
  });
});
