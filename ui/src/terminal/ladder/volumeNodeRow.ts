// The 7-day volume profile's nodes as marks at the ladder's left edge: one bar per row inside a
// node, as wide as the node is strong, with the point of control's node highlighted near its
// centre. Nodes are only worth showing at fine zoom, where a row is a sliver of the price.

import type { VolumeNode } from "@halvern/chart";

/** A row spans less than 0.05 % of the price (always true without a positive centre). */
export function fineDetail(step: number, centre: number | null): boolean {
  return centre === null || !(centre > 0) || step / centre < 0.0005;
}

export interface NodeBar {
  width: number;
  /** The node bought more than it sold: bull, else bear. */
  up: boolean;
  /** A bar 3 px wider in the point-of-control colour goes on top. */
  poc: boolean;
}

/** The bar of the first node whose range, widened by half a step each way, holds the row. */
export function nodeBarAt(
  nodes: readonly VolumeNode[],
  rowPrice: number,
  step: number,
): NodeBar | null {
  const node = nodes.find((n) => rowPrice >= n.lo - step / 2 && rowPrice <= n.hi + step / 2);
  if (!node) return null;
  return {
    width: Math.max(2, Math.round(3 + 11 * node.strength)),
    up: node.delta >= 0,
    // Row prices and the node's weighted centre both carry float noise: one step is one step.
    poc: node.poc && Math.abs(node.price - rowPrice) <= step * (1 + 1e-9),
  };
}
