// The bar range a source other than the main chart's own cursor (a study pane, the Weis wave)
// asks the chart to highlight. One value per window.

export interface Hover {
  /** Bar times, Unix seconds. */
  t0: number;
  t1: number;
  src: "pane" | "weis";
}

let current: Hover | null = null;

/** Stores the hover; answers whether it differed from the current one. */
export function setHover(hover: Hover | null): boolean {
  const same =
    hover === current ||
    (hover !== null &&
      current !== null &&
      hover.t0 === current.t0 &&
      hover.t1 === current.t1 &&
      hover.src === current.src);
  if (same) return false;
  current = hover;
  return true;
}

/** Clears only a hover of that source; answers whether it did. */
export function clearHover(src: Hover["src"]): boolean {
  if (current === null || current.src !== src) return false;
  current = null;
  return true;
}

export function getHover(): Hover | null {
  return current;
}

/** The latest bar time at or before `t`; null for no bars or a `t` before the first. */
export function barAt(times: ArrayLike<number>, t: number): number | null {
  let lo = 0;
  let hi = times.length - 1;
  if (hi < 0 || t < times[0]!) return null;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (times[mid]! <= t) lo = mid;
    else hi = mid - 1;
  }
  return times[lo]!;
}
