// The tree as geometry: every stack laid out to a rectangle of the workspace and every boundary of
// a split as a divider. The stacks are then shown as flat siblings keyed by id, so a change of the
// tree's shape moves panels without ever rebuilding one.

import type { DockNode, StackNode } from "../terminal/layout/tree";

/** Fractions of the workspace; the root is 0, 0, 1, 1. */
export interface FracRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface LaidStack {
  stack: StackNode;
  rect: FracRect;
}

export interface LaidDivider {
  key: string;
  splitId: string;
  /** Between children index and index + 1. */
  index: number;
  isRow: boolean;
  /** The split's rectangle. */
  rect: FracRect;
  /** The boundary along the split's axis, as a fraction of the workspace. */
  pos: number;
  sizes: readonly number[];
}

export interface FlatLayout {
  stacks: LaidStack[];
  dividers: LaidDivider[];
  /** Every split's rectangle, by id. */
  splits: Map<string, FracRect>;
}

/** Shares are normalised here, so sizes that do not sum exactly to 1 still fill their split. */
export function layoutTree(tree: DockNode): FlatLayout {
  const out: FlatLayout = { stacks: [], dividers: [], splits: new Map() };
  const visit = (node: DockNode, rect: FracRect) => {
    if (node.type === "stack") {
      out.stacks.push({ stack: node, rect });
      return;
    }
    out.splits.set(node.id, rect);
    const n = node.children.length;
    const rawTotal = node.sizes.reduce((a, b) => a + (b ?? 0), 0);
    const total = rawTotal === 0 ? 1 : rawTotal;
    const isRow = node.orientation === "row";
    let offset = isRow ? rect.x : rect.y;
    const length = isRow ? rect.w : rect.h;
    node.children.forEach((child, k) => {
      const share = (node.sizes[k] ?? 1 / n) / total;
      const span = share * length;
      visit(
        child,
        isRow
          ? { x: offset, y: rect.y, w: span, h: rect.h }
          : { x: rect.x, y: offset, w: rect.w, h: span },
      );
      offset += span;
      if (k < n - 1) {
        out.dividers.push({
          key: `${node.id}-${k}`,
          splitId: node.id,
          index: k,
          isRow,
          rect,
          pos: offset,
          sizes: node.sizes,
        });
      }
    });
  };
  visit(tree, { x: 0, y: 0, w: 1, h: 1 });
  return out;
}

/** Half the panel gap of the theme: each side of a shared edge gives this much. */
export const HALF_GUTTER = 3;
export const DIVIDER_THICKNESS = 6;

const EDGE = 1e-6;

/** A box's place in its container as CSS lengths: its fraction of the container, pulled in by half
 *  the gutter on every edge that borders another area and not at all on the container's own. */
export function boxStyle(rect: FracRect): {
  left: string;
  top: string;
  width: string;
  height: string;
} {
  const inL = rect.x <= EDGE ? 0 : HALF_GUTTER;
  const inT = rect.y <= EDGE ? 0 : HALF_GUTTER;
  const inR = rect.x + rect.w >= 1 - EDGE ? 0 : HALF_GUTTER;
  const inB = rect.y + rect.h >= 1 - EDGE ? 0 : HALF_GUTTER;
  const pct = (f: number) => `${+(f * 100).toFixed(6)}%`;
  return {
    left: `calc(${pct(rect.x)} + ${inL}px)`,
    top: `calc(${pct(rect.y)} + ${inT}px)`,
    width: `calc(${pct(rect.w)} - ${inL + inR}px)`,
    height: `calc(${pct(rect.h)} - ${inT + inB}px)`,
  };
}

/** The 6 px strip centred on a boundary, across the split's whole extent. */
export function dividerStyle(d: LaidDivider): {
  left: string;
  top: string;
  width: string;
  height: string;
} {
  const pct = (f: number) => `${+(f * 100).toFixed(6)}%`;
  const half = DIVIDER_THICKNESS / 2;
  return d.isRow
    ? {
        left: `calc(${pct(d.pos)} - ${half}px)`,
        top: pct(d.rect.y),
        width: `${DIVIDER_THICKNESS}px`,
        height: pct(d.rect.h),
      }
    : {
        left: pct(d.rect.x),
        top: `calc(${pct(d.pos)} - ${half}px)`,
        width: pct(d.rect.w),
        height: `${DIVIDER_THICKNESS}px`,
      };
}

/** The two sides of a boundary in whole pixels, and whether they match within a pixel. */
export function sizeReadout(
  sizes: readonly number[],
  index: number,
  lengthPx: number,
): { a: number; b: number; equal: boolean } {
  const rawTotal = sizes.reduce((x, y) => x + y, 0);
  const total = rawTotal === 0 ? 1 : rawTotal;
  const a = Math.round(((sizes[index] ?? 0) / total) * lengthPx);
  const b = Math.round(((sizes[index + 1] ?? 0) / total) * lengthPx);
  return { a, b, equal: Math.abs(a - b) <= 1 };
}

/** Where a press lies along a divider, as a fraction of its split's extent across the drag axis;
 *  0.5 without a container rectangle. */
export function pressFraction(
  isRow: boolean,
  split: FracRect,
  container: { left: number; top: number; width: number; height: number } | null,
  pageX: number,
  pageY: number,
): number {
  if (!container) return 0.5;
  return isRow
    ? (pageY - container.top - split.y * container.height) / Math.max(1, split.h * container.height)
    : (pageX - container.left - split.x * container.width) / Math.max(1, split.w * container.width);
}
