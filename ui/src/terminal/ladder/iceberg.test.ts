import { describe, expect, it } from "vitest";
import { erosionEtaSec, erosionRateUsd, pruneOld } from "./erosion";
import { IcebergTracker } from "./iceberg";

describe("IcebergTracker", () => {
  it("lists a level that absorbed three times what it shows", () => {
    const t = new IcebergTracker();
    t.sampleBook([
      { price: 100, usd: 10_000 },
      { price: 101, usd: 10_000 },
    ]);
    t.addExecuted(100, 30_000);
    t.addExecuted(101, 29_999);
    t.addExecuted(102, 1_000_000);
    expect(t.candidates(3, 0)).toEqual([100]);
    expect(t.candidates(3, 30_001)).toEqual([]);
  });

  it("starts a level that left the book and came back from zero", () => {
    const t = new IcebergTracker();
    t.sampleBook([{ price: 100, usd: 10_000 }]);
    t.addExecuted(100, 50_000);
    t.sampleBook([]);
    t.sampleBook([{ price: 100, usd: 10_000 }]);
    t.addExecuted(100, 20_000);
    expect(t.candidates(3)).toEqual([]);
  });

  it("never lists a level that shows nothing", () => {
    const t = new IcebergTracker();
    t.sampleBook([{ price: 100, usd: 0 }]);
    t.addExecuted(100, 1000);
    expect(t.candidates(3)).toEqual([]);
  });
});

describe("wall erosion", () => {
  it("spreads the prints over the whole window", () => {
    expect(erosionRateUsd([{ t: 19_000, usd: 20_000 }], 20_000)).toBe(1000);
    expect(erosionRateUsd([], 20_000)).toBe(0);
  });

  it.each([
    [50_000, 1000, 50],
    [50_000, 0, null],
    [0, 1000, null],
  ])("eta of %d dollars at %d a second is %s", (live, rate, eta) => {
    expect(erosionEtaSec(live, rate)).toBe(eta);
  });

  it("keeps the samples of the window, its first millisecond included", () => {
    const samples = [0, 999, 1000, 2000].map((t) => ({ t, usd: 1 }));
    expect(pruneOld(samples, 21_000, 20_000).map((s) => s.t)).toEqual([1000, 2000]);
  });
});
