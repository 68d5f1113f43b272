import { describe, expect, it } from "vitest";
import {
  matchRule,
  mean,
  median,
  ruleThreshold,
  stdev,
  surfaceNormal,
  type FilterMode,
  type VolumeFilterRule,
} from "./adaptiveNormal";

const rule = (id: string, mode: FilterMode, value: number): VolumeFilterRule => ({
  id,
  mode,
  value,
  bg: "#000000",
  fg: "#FFFFFF",
});

describe("adaptive normal", () => {
  it("looks at positive values only", () => {
    const sample = [0, -5, 2, 4, 9];
    expect(median(sample)).toBe(4);
    expect(mean(sample)).toBe(5);
    expect(stdev(sample)).toBeCloseTo(Math.sqrt(26 / 3), 12);
    expect([median([0]), mean([]), stdev([7])]).toEqual([0, 0, 0]);
  });

  it("takes the tape's normal as a median and the book's and footprint's as a mean", () => {
    const sample = [1, 2, 100];
    expect(surfaceNormal("tape", sample)).toBe(2);
    expect(surfaceNormal("book", sample)).toBe(mean(sample));
    expect(surfaceNormal("cluster", sample)).toBe(mean(sample));
  });

  it.each([
    ["abs", 5000, { normal: 0, mean: 0, stdev: 0 }, 5000],
    ["xnorm", 3, { normal: 1000, mean: 0, stdev: 0 }, 3000],
    ["xnorm", 3, { normal: 0, mean: 500, stdev: 100 }, Infinity],
    ["zscore", 2, { normal: 0, mean: 500, stdev: 100 }, 700],
    ["zscore", 2, { normal: 1000, mean: 500, stdev: 0 }, Infinity],
  ] as const)("a %s rule of %d has its threshold", (mode, value, stats, expected) => {
    expect(ruleThreshold(rule("r", mode, value), stats)).toBe(expected);
  });

  it.each([
    [6000, 1000, "x5"],
    [5000, 1000, "x5"],
    [3000, 1000, "x2"],
    [1999, 1000, null],
    [1e12, 0, null],
  ])("matches %d against ×2 then ×5 of a normal of %d: %s", (size, normal, id) => {
    const rules = [rule("x2", "xnorm", 2), rule("x5", "xnorm", 5)];
    expect(matchRule(size, rules, { normal, mean: 0, stdev: 0 })?.id ?? null).toBe(id);
  });
});
