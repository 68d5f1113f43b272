// The value range of an oscillator sub-pane and its y mapping.

import { STUDY_DEFS } from "./registry";
import type { StudyInstance, StudyOutput } from "./types";

export const PANE_H = 88;
export const PANE_MIN = 48;
export const PANE_MAX = 240;
/** Room at the top of a pane for its legend row, and a little at the bottom. */
export const PANE_TOP_PX = 22;
export const PANE_BOTTOM_PX = 4;

export function clampPaneH(h: number): number {
  return Math.round(Math.min(PANE_MAX, Math.max(PANE_MIN, h)));
}

/** A fixed range when every study of the pane declares one; else the visible values' extent
 *  (with 0 for zero-line studies) padded by 6 % of the span, or 0 to 1 when there is none. */
export function paneRange(
  items: readonly { instance: StudyInstance; output: StudyOutput }[],
  i0: number,
  i1: number,
): [number, number] {
  const defs = items.map((it) => STUDY_DEFS[it.instance.type]);
  if (defs.length > 0 && defs.every((d) => d?.range !== undefined)) {
    return [Math.min(...defs.map((d) => d!.range![0])), Math.max(...defs.map((d) => d!.range![1]))];
  }
  let lo = Infinity;
  let hi = -Infinity;
  for (const it of items) {
    for (const values of Object.values(it.output.plots)) {
      for (let i = i0; i <= i1 && i < values.length; i++) {
        const v = values[i];
        if (v == null || !Number.isFinite(v)) continue;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
    }
  }
  if (defs.some((d) => d?.zeroLine) && lo <= hi) {
    lo = Math.min(lo, 0);
    hi = Math.max(hi, 0);
  }
  if (!(lo < hi)) return [0, 1];
  const pad = (hi - lo) * 0.06;
  return [lo - pad, hi + pad];
}

export function paneY(v: number, range: [number, number], height: number): number {
  const [lo, hi] = range;
  return PANE_TOP_PX + (1 - (v - lo) / (hi - lo)) * (height - PANE_TOP_PX - PANE_BOTTOM_PX);
}
