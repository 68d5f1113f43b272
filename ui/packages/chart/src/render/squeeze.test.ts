import { describe, expect, it } from "vitest";
import { squeezeLevel } from "./squeeze";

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
});
