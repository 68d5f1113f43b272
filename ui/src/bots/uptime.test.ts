import { describe, expect, it } from "vitest";
import { formatUptime } from "./uptime";

describe("running time", () => {
  it.each([
    [59_000, "0:59"],
    [61_500, "1:01"],
    [3_600_000, "1:00:00"],
    [36_061_000, "10:01:01"],
    [0, "0:00"],
    [-1, "—"],
    [Number.NaN, "—"],
  ])("%s ms reads %s", (ms, text) => {
    expect(formatUptime(ms)).toBe(text);
  });
});
