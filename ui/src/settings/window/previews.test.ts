import { expect, it } from "vitest";
import { leaderPath } from "./previews";

it.each([
  // A region far to the right: the vertical runs halfway across the gap.
  [
    { left: 0, top: 100, right: 400, height: 40 },
    { left: 600, top: 50, right: 900, height: 30 },
    "M400 120H500V65H600",
  ],
  // A tall region: the line meets it at most 36 px below its top.
  [
    { left: 0, top: 0, right: 400, height: 20 },
    { left: 410, top: 200, right: 900, height: 300 },
    "M400 10H412V236H410",
  ],
])("leader line %#", (row, region, path) => {
  expect(leaderPath(row, region)).toBe(path);
});
