// Per-instrument ladder calibration worked out from the instrument's own book and tape: how many
// ticks one row groups, and the dollar sizes from which a level is elevated or a wall, a depth
// cell is full, a print flies out on the conveyor and a hit is a whale.

import type { DensityModel } from "./density";
import type { HitModel } from "./hits";

export interface LadderCalibration {
  /** Grouping step = multiplier × tick. */
  multiplier: number;
  wallUsd: number;
  elevatedUsd: number;
  /** Dollars at which a depth cell's fill is full. */
  qtyScaleUsd: number;
  /** Least hit notional for a conveyor tick. */
  flyThresholdUsd: number;
  whaleUsd: number;
  /** 0 to 1. */
  confidence: number;
}

/** The whole column spans 4 % of the price, ±2 % around the centre. */
export const LADDER_SPAN_FRAC = 0.04;
export const MIN_MULTIPLIER = 1;
export const MAX_MULTIPLIER = 20000;
/** Rows assumed when the panel's height is not known. */
export const TYPICAL_ROWS = 42;

const TAPE_WARM_HITS = 30;

/** Ticks per row so that `rows` rows span the column; the auto-fit, the setup button and the
 *  presets all use this one formula, so they agree. */
export function calibrateStep(mid: number, tick: number, rows = TYPICAL_ROWS): number {
  if (!(mid > 0) || !(tick > 0) || !(rows > 4)) return 1;
  const raw = (mid * LADDER_SPAN_FRAC) / (rows * tick);
  return Math.min(MAX_MULTIPLIER, Math.max(MIN_MULTIPLIER, Math.floor(raw + 0.5)));
}

/** Two significant digits, halves going up: 12 345 → 12 000, 987 → 990; nothing above 0 → 0. */
export function twoSignificant(v: number): number {
  if (!(v > 0) || !Number.isFinite(v)) return 0;
  const e = Math.floor(Math.log10(v)) - 1;
  // Dividing by a power of ten rather than multiplying by its inverse keeps 0.12 from coming
  // back as 0.12000000000000001.
  return e >= 0
    ? Math.floor(v / 10 ** e + 0.5) * 10 ** e
    : Math.floor(v * 10 ** -e + 0.5) / 10 ** -e;
}

export interface CalibrateLadderInput {
  mid: number;
  tick: number;
  density: Pick<DensityModel, "baseline" | "sampleCount">;
  tape: Pick<HitModel, "snapshotStats">;
  rows?: number;
}

export function calibrateLadder(input: CalibrateLadderInput): LadderCalibration {
  const multiplier = calibrateStep(input.mid, input.tick, input.rows);
  const base = input.density.baseline();
  const stats = input.tape.snapshotStats();
  const tapeWarm = stats.n >= TAPE_WARM_HITS;
  const confidence =
    base === null
      ? 0
      : Math.min(1, Math.max(0, Math.min(input.density.sampleCount / 40, stats.n / 300)));
  return {
    multiplier,
    wallUsd: twoSignificant(base?.wallUsd ?? 0),
    elevatedUsd: twoSignificant(base?.elevatedUsd ?? 0),
    qtyScaleUsd: twoSignificant(base?.qtyScaleUsd ?? 0),
    flyThresholdUsd: twoSignificant(tapeWarm ? stats.med + 1.5 * stats.mad : 0),
    whaleUsd: twoSignificant(tapeWarm ? stats.med + 5 * stats.mad : 0),
    confidence,
  };
}
