import { describe, expect, it } from "vitest";
import {
  evenShares,
  lockedStop,
  NO_LOCKS,
  resolveLocked,
  rFromTps,
  slPctOf,
  tpsFromR,
} from "./calculatorLocks";

describe("calculator locks", () => {
  it("start unlocked; a locked field shows the setting, an unlocked one the calculator's value", () => {
    expect(NO_LOCKS).toEqual({ sl: false, tps: false, rr: false });
    expect(resolveLocked(true, 3, 2)).toBe(3);
    expect(resolveLocked(false, 3, 2)).toBe(2);
  });

  it.each([
    [0, []],
    [-1, []],
    [1, [100]],
    [3, [33, 33, 34]],
    [6, [17, 17, 17, 17, 17, 15]],
  ])("evenShares(%d) is %j", (n, want) => {
    expect(evenShares(n)).toEqual(want);
  });

  it("turns R-multiples into percent targets with even shares, and back", () => {
    const targets = tpsFromR([1, 2, 3], 100, 98);
    expect(targets?.map((t) => t.share)).toEqual([33, 33, 34]);
    expect(targets?.map((t) => t.pct)).toEqual([2, 4, 6].map((p) => expect.closeTo(p, 12)));
    expect(rFromTps(targets ?? [], 100, 98)).toEqual([1, 2, 3]);
    // Two decimals; a target without a percent counts as 0.
    expect(rFromTps([{ pct: 1, share: 50 }, { share: 50 }], 100, 97)).toEqual([0.33, 0]);
  });

  it.each([
    ["no entry", [1], 0, 98],
    ["no stop", [1], 100, 0],
    ["the stop at the entry", [1], 100, 100],
    ["no multiples", [], 100, 98],
  ])("has no ladder with %s", (_name, multiples, entry, stop) => {
    expect(tpsFromR(multiples, entry, stop)).toBeNull();
    const targets = multiples.map(() => ({ pct: 2, share: 100 }));
    expect(rFromTps(targets, entry, stop)).toBeNull();
  });

  it.each([
    ["percent of price", { mode: "pctPrice", value: 1 } as const, 1, 99, 101],
    ["a risk basis, previewed as 0.5 %", { mode: "usd", value: 25 } as const, 0.5, 99.5, 100.5],
  ])("locks the stop of %s", (_name, basis, pct, long, short) => {
    expect(slPctOf(basis)).toBe(pct);
    expect(lockedStop(basis, 100, "long")).toBe(long);
    expect(lockedStop(basis, 100, "short")).toBe(short);
    expect(lockedStop(basis, 0, "long")).toBeNull();
  });
});
