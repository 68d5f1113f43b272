import { describe, expect, it } from "vitest";
import { calibrateLadder, calibrateStep, twoSignificant } from "./calibration";
import { DensityModel } from "./density";
import { HitModel } from "./hits";

describe("calibrateStep", () => {
  it.each([
    [100, 0.01, 40, 10],
    [100, 0, 40, 1],
    [100, 0.01, 4, 1],
    [0, 0.01, 40, 1],
    [100, 0.01, 42, 10],
    [1e9, 1e-8, 42, 20000],
    [100, 1, 42, 1],
  ])("mid %d, tick %d, %d rows: %d ticks a row", (mid, tick, rows, multiplier) => {
    expect(calibrateStep(mid, tick, rows)).toBe(multiplier);
  });

  it("takes 42 rows when none are given", () => {
    expect(calibrateStep(50_000, 0.1)).toBe(476);
  });
});

describe("twoSignificant", () => {
  it.each([
    [12_345, 12_000],
    [987, 990],
    [985, 990],
    [1, 1],
    [0.123, 0.12],
    [0.0456, 0.046],
    [0, 0],
    [-5, 0],
    [NaN, 0],
  ])("%d → %d", (v, expected) => {
    expect(twoSignificant(v)).toBe(expected);
  });
});

describe("calibrateLadder", () => {
  const warmDensity = () => {
    const d = new DensityModel();
    const bids = new Map<number, number>();
    for (let i = 1; i <= 20; i++) bids.set(100 - i * 0.05, (1000 + i * 37) / (100 - i * 0.05));
    for (let s = 0; s < 40; s++) d.sample(bids, new Map(), 100, s * 100);
    return d;
  };
  const tapeOf = (hits: number) => {
    const h = new HitModel();
    for (let i = 0; i < hits; i++) {
      h.addPrint({ ts: i * 1000, price: 100, qty: 10 + (i % 5), side: "buy" });
    }
    h.tick(hits * 1000 + 1000);
    return h;
  };

  it("gives nothing but the step for a cold book and a short tape", () => {
    const c = calibrateLadder({
      mid: 100,
      tick: 0.01,
      density: new DensityModel(),
      tape: tapeOf(29),
      rows: 40,
    });
    expect(c).toEqual({
      multiplier: 10,
      wallUsd: 0,
      elevatedUsd: 0,
      qtyScaleUsd: 0,
      flyThresholdUsd: 0,
      whaleUsd: 0,
      confidence: 0,
    });
  });

  it("takes the thresholds from the book's baseline and the tape's statistics, cut to two digits", () => {
    const density = warmDensity();
    const tape = tapeOf(150);
    const base = density.baseline();
    const stats = tape.snapshotStats();
    expect(base).not.toBeNull();
    const c = calibrateLadder({ mid: 100, tick: 0.01, density, tape });
    expect(c).toEqual({
      multiplier: 10,
      wallUsd: twoSignificant(base?.wallUsd ?? -1),
      elevatedUsd: twoSignificant(base?.elevatedUsd ?? -1),
      qtyScaleUsd: twoSignificant(base?.qtyScaleUsd ?? -1),
      flyThresholdUsd: twoSignificant(stats.med + 1.5 * stats.mad),
      whaleUsd: twoSignificant(stats.med + 5 * stats.mad),
      // 40 samples would give 1; 150 of 300 hits gives a half.
      confidence: 0.5,
    });
    expect(c.wallUsd).toBeGreaterThan(c.elevatedUsd);
  });
});
