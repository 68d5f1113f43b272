import { describe, expect, it } from "vitest";
import { fitText, wholeForm } from "./labelFit";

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
