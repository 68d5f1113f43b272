import { expect, it } from "vitest";
import { resizeTpSteps } from "./tpSteps";

it.each([
  [[1, 2, 3], 5, [1, 2, 3, 4, 4]],
  [[1, 2, 3], 2, [1, 2]],
  [[], 2, [1, 1]],
  [[1.5], 1, [1.5]],
])("take-profit steps %j at %i steps give %j", (steps, n, want) => {
  expect(resizeTpSteps(steps, n)).toEqual(want);
});
