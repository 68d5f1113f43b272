// How wide the ladder's footprint area is. The width setting counts units of 34 px for the full
// five columns; the area shows only the slices that hold data, and the units are clamped so that
// a split cell can show its two numbers while the depth cell keeps a usable width.

import type { ClusterView } from "./gridFrame";

export const UNIT_PX = 34;
export const FULL_COLUMNS = 5;
/** The fixed gutter left when the footprint is switched off. */
export const OFF_GUTTER_PX = 8;

export function clampClusterCols(raw: number, canvasWidth: number, view: ClusterView): number {
  const soft = view === "split" ? 6 : 3;
  const hard = Math.max(2, Math.floor((canvasWidth - 62 - 56 - 70) / UNIT_PX));
  return Math.max(Math.min(soft, hard), Math.min(hard, Math.round(raw || 4)));
}

/** One column's width in px for the (clamped) units. */
export function footprintColumnWidth(units: number): number {
  return (units * UNIT_PX) / FULL_COLUMNS;
}

/** The area's width: the slices shown times a column, 0 with no slices, the gutter when off. */
export function footprintAreaWidth(
  on: boolean,
  slices: number,
  rawUnits: number,
  canvasWidth: number,
  view: ClusterView,
): { colW: number; clW: number } {
  if (!on) return { colW: 0, clW: OFF_GUTTER_PX };
  const colW = footprintColumnWidth(clampClusterCols(rawUnits, canvasWidth, view));
  return { colW, clW: slices * colW };
}

/** The units while the area's boundary is dragged to x, with n columns shown (5 when none). */
export function dragClusterCols(
  x: number,
  shown: number,
  canvasWidth: number,
  view: ClusterView,
): number {
  const n = shown > 0 ? shown : FULL_COLUMNS;
  return clampClusterCols(Math.round((x * FULL_COLUMNS) / (n * UNIT_PX)), canvasWidth, view);
}
