import type { Values } from "./types";

export interface FlatSegment {
  value: number;
  from: number;
  to: number;
}

/** Runs of one constant finite value with their first and last bar times; a null ends a run. */
export function flatSegments(values: Values, times: readonly number[]): FlatSegment[] {
  const out: FlatSegment[] = [];
  let run: FlatSegment | null = null;
  for (let i = 0; i < values.length; i++) {
    const v = values[i];
    if (v === null || v === undefined || !Number.isFinite(v)) {
      run = null;
      continue;
    }
    if (run !== null && run.value === v) run.to = times[i]!;
    else {
      run = { value: v, from: times[i]!, to: times[i]! };
      out.push(run);
    }
  }
  return out;
}
