// Placement helpers shared by everything drawn at the plot's edges: the least gap of a left
// label from the plot edge, the stacking of tags on the price axis, and the last-price colour.

import { theme } from "../adapter";

/** The least gap, in CSS px, between a left-anchored canvas label and the plot's left edge. */
export const PLOT_INSET = 4;

/** Where a left-anchored label may start, in canvas px: the plot's left edge plus the host's
 *  label inset (the floating rail's width, CSS px) plus `PLOT_INSET`. */
export function plotInsetX(view: { left: number; pxRatio: number }, labelInsetCss = 0): number {
  return view.left + (labelInsetCss + PLOT_INSET) * view.pxRatio;
}

export interface AxisTag {
  id: string;
  /** The wanted centre. */
  y: number;
  h: number;
}

/** Stacks tags on the axis without overlap: the tag "last" keeps its place (else the topmost);
 *  below it each tag is pushed down clear of the one above, above it each is pushed up clear
 *  of the one below. Answers each tag's centre by id. */
export function layoutAxisTags(tags: readonly AxisTag[], gap = 2): Map<string, number> {
  const sorted = [...tags].sort((a, b) => a.y - b.y);
  const out = new Map<string, number>();
  if (sorted.length === 0) return out;
  const pivot = Math.max(
    0,
    sorted.findIndex((t) => t.id === "last"),
  );
  const ys = sorted.map((t) => t.y);
  for (let i = pivot + 1; i < sorted.length; i++) {
    const min = ys[i - 1]! + (sorted[i - 1]!.h + sorted[i]!.h) / 2 + gap;
    if (ys[i]! < min) ys[i] = min;
  }
  for (let i = pivot - 1; i >= 0; i--) {
    const max = ys[i + 1]! - (sorted[i + 1]!.h + sorted[i]!.h) / 2 - gap;
    if (ys[i]! > max) ys[i] = max;
  }
  sorted.forEach((t, i) => out.set(t.id, ys[i]!));
  return out;
}

/** The last-price line's colour, the flag's: bear when the bar is down, else bull (also while
 *  the direction is unknown). */
export function priceFlagColor(up: boolean | null): string {
  return up === false ? (theme.bear ?? "#FF5C87") : (theme.bull ?? "#2CF5A7");
}
