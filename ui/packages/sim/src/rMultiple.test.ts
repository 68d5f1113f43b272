import { describe, expect, it } from "vitest";
import { rMultiple } from "./rMultiple";

describe("rMultiple", () => {
  it.each([
    ["a long at its target", "LONG", 100, 95, 110, 2],
    ["a long stopped at its initial stop", "LONG", 100, 95, 95, -1],
    ["a break-even long", "LONG", 100, 95, 100, 0],
    ["a short at its target", "SHORT", 100, 104, 92, 2],
    ["a break-even short", "SHORT", 100, 104, 100, 0],
    ["a short stopped beyond its stop", "SHORT", 100, 104, 106, -1.5],
    ["no initial stop", "LONG", 100, null, 110, null],
    ["a stop at the entry carries no risk", "LONG", 100, 100, 110, null],
    ["an exit that is not a number", "LONG", 100, 95, Number.NaN, null],
  ] as const)("%s", (_what, side, entry, stop, exit, want) => {
    const got = rMultiple(side, entry, stop, exit);
    if (want === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(want, 10);
  });
});
