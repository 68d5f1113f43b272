import { describe, expect, it } from "vitest";
import { formatUsdShort } from "./usdShort";

describe("formatUsdShort", () => {
  it.each([
    [-1234, "-1.2k"],
    [12_345_678, "12.3M"],
    [1_234_567, "1.23M"],
    [12_345, "12k"],
    [1000, "1.0k"],
    [999.6, "1000"],
    [999.4, "999"],
    [0, "0"],
  ])("%d reads %s", (v, text) => {
    expect(formatUsdShort(v)).toBe(text);
    expect(formatUsdShort(v)).toBe(text);
  });

  it("keeps answering correctly after its memo fills up and empties", () => {
    for (let i = 0; i < 4100; i++) formatUsdShort(i + 0.5);
    expect(formatUsdShort(2_500_000)).toBe("2.50M");
    expect(formatUsdShort(-1234)).toBe("-1.2k");
  });
});
