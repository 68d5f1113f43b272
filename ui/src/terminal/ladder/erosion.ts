// How fast a wall is being eaten, from the prints on its row, and how long it has left.

export interface ErosionSample {
  t: number;
  usd: number;
}

export function pruneOld(
  samples: readonly ErosionSample[],
  nowMs: number,
  windowMs: number,
): ErosionSample[] {
  return samples.filter((s) => s.t >= nowMs - windowMs);
}

/** Dollars per second over the whole window, not over the samples' own span, so that one early
 *  print does not read as a high rate. */
export function erosionRateUsd(samples: readonly ErosionSample[], windowMs: number): number {
  if (samples.length === 0 || !(windowMs > 0)) return 0;
  return samples.reduce((sum, s) => sum + s.usd, 0) / (windowMs / 1000);
}

export function erosionEtaSec(liveUsd: number, rateUsd: number): number | null {
  if (!(rateUsd > 0) || !(liveUsd > 0)) return null;
  return liveUsd / rateUsd;
}
