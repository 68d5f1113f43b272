import { describe, expect, it } from "vitest";
import { formingLabel, formingSpan } from "./CustomTfOverlay";

describe("the forming custom bar", () => {
  it.each([
    ["custom:7", "×7 forming"],
    ["custom:120", "×2 forming"],
    ["custom:90", "×90 forming"],
    ["custom:60", "×1 forming"],
    ["1h", null],
    ["15s", null],
  ])("%s reads %s", (interval, want) => {
    expect(formingLabel(interval)).toBe(want);
  });

  it.each([
    ["inside the plot", 40, 90, 200, { x: 40, w: 50 }],
    ["cut at the right edge", 180, 260, 200, { x: 180, w: 20 }],
    ["cut at the left edge", -30, 10, 200, { x: 0, w: 10 }],
    ["wholly right of the plot", 220, 260, 200, null],
    ["under a pixel", 50, 50.5, 200, null],
    ["off the scale", Number.NaN, 20, 200, null],
  ])("%s", (_name, left, right, width, want) => {
    expect(formingSpan(left, right, width)).toEqual(want);
  });
});
