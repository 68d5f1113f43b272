import { describe, expect, it } from "vitest";
import { clampClusterCols, dragClusterCols, footprintAreaWidth } from "./footprintWidth";

describe("footprint width", () => {
  it.each([
    ["two slices, four units, delta", 2, 4, 600, "delta", 27.2, 54.4],
    ["two slices, four units, split", 2, 4, 600, "split", 40.8, 81.6],
    ["no data", 0, 4, 600, "split", 40.8, 0],
    ["a 300 px ladder", 1, 4, 300, "split", 20.4, 20.4],
  ] as const)("%s", (_n, slices, units, width, view, colW, clW) => {
    const got = footprintAreaWidth(true, slices, units, width, view);
    expect(got.colW).toBeCloseTo(colW);
    expect(got.clW).toBeCloseTo(clW);
  });

  it.each([
    [2, 600, "split", 6],
    [2, 300, "split", 3],
    [0, 600, "total", 4],
    [9, 600, "total", 9],
    [20, 600, "total", 12],
    [1, 200, "delta", 2],
  ] as const)("units %d on %d px (%s) clamp to %d", (raw, width, view, want) => {
    expect(clampClusterCols(raw, width, view)).toBe(want);
  });

  it("leaves an 8 px gutter when the footprint is off", () => {
    expect(footprintAreaWidth(false, 3, 4, 600, "split")).toEqual({ colW: 0, clW: 8 });
  });

  it("turns a drag of the boundary into units for the columns shown", () => {
    expect(dragClusterCols(136, 2, 600, "total")).toBe(10);
    expect(dragClusterCols(136, 0, 600, "total")).toBe(4);
  });
});
