import { describe, expect, it } from "vitest";
import { isSqueezed, squeezeLevel } from "./squeeze";

describe("candle squeeze", () => {
  it.each([
    [0, 1],
    [500, 1],
    [501, 2],
    [1000, 2],
    [1001, 3],
    [1200, 3],
    [5000, 10],
  ])("%i visible bars merge ×%i", (visible, level) => {
    expect(squeezeLevel(visible)).toBe(level);
  });

  it.each([
    ["wide bars", 1200, 300, false],
    ["exactly 3 px a bar", 900, 300, false],
    ["under 3 px a bar", 899, 300, true],
    ["merging caps the count at 500", 1600, 5000, false],
    ["merged and still thin", 1400, 5000, true],
    ["no width", 0, 300, false],
    ["no bars", 800, 0, false],
  ])("%s: %i px over %i bars squeezed: %s", (_what, width, visible, squeezed) => {
    expect(isSqueezed(width, visible)).toBe(squeezed);
  });
});
