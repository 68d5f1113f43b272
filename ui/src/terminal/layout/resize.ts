// The tree side of dragging a divider: moving one boundary with a floor on each side, moving every
// parallel boundary at once, snapping onto a nearby parallel boundary, equalising, the minimum
// size of a subtree, and the pointer-local reshaping that lets one drag resize only the two panels
// beside the pointer. Pure functions; every stack keeps its id, so no panel is rebuilt.

import {
  findNode,
  genNodeId,
  mapNode,
  pathTo,
  type DockNode,
  type PanelId,
  type SplitNode,
} from "./tree";

export interface PanelMinSize {
  minWidth: number;
  minHeight: number;
}

export interface LocalizedBoundary {
  tree: DockNode;
  splitId: string;
  index: number;
  /** The length of `splitId` along the drag axis over the length of the split pressed. */
  scale: number;
}

const sizeAt = (split: SplitNode, i: number): number => split.sizes[i] ?? 1 / split.children.length;

function asSplit(tree: DockNode, id: string): SplitNode | null {
  const node = findNode(tree, id);
  return node?.type === "split" ? node : null;
}

function withSizes(tree: DockNode, splitId: string, sizes: readonly number[]): DockNode {
  return mapNode(tree, splitId, (node) => (node.type === "split" ? { ...node, sizes } : node));
}

/** Moves boundary `index` of a split by `delta` of its length, keeping `min` on both sides. */
export function resizeSplit(
  tree: DockNode,
  splitId: string,
  index: number,
  delta: number,
  min = 0.03,
): DockNode {
  const split = asSplit(tree, splitId);
  const a = split?.sizes[index];
  const b = split?.sizes[index + 1];
  if (!split || a === undefined || b === undefined) return tree;
  let na = a + delta;
  let nb = b - delta;
  if (na < min) {
    nb -= min - na;
    na = min;
  }
  if (nb < min) {
    na -= min - nb;
    nb = min;
  }
  const sizes = [...split.sizes];
  sizes[index] = Math.max(min, na);
  sizes[index + 1] = Math.max(min, nb);
  return withSizes(tree, splitId, sizes);
}

// The nearest ancestor across the target's orientation, else the whole tree.
function scopeOf(tree: DockNode, target: SplitNode): DockNode {
  const path = pathTo(tree, target.id) ?? [tree];
  for (let i = path.length - 2; i >= 0; i--) {
    const node = path[i] as DockNode;
    if (node.type === "split" && node.orientation !== target.orientation) return node;
  }
  return tree;
}

function splitsIn(node: DockNode): SplitNode[] {
  if (node.type === "stack") return [];
  return [node, ...node.children.flatMap(splitsIn)];
}

/** With Ctrl: the same boundary of every parallel split under the same perpendicular parent. */
export function resizeSplitAligned(
  tree: DockNode,
  splitId: string,
  index: number,
  delta: number,
  min = 0.03,
): DockNode {
  const target = asSplit(tree, splitId);
  if (!target) return tree;
  const parallel = splitsIn(scopeOf(tree, target)).filter(
    (s) => s.orientation === target.orientation && s.sizes.length > index + 1,
  );
  return parallel.reduce((t, s) => resizeSplit(t, s.id, index, delta, min), tree);
}

const prefix = (sizes: readonly number[], upTo: number): number =>
  sizes.slice(0, upTo + 1).reduce((a, b) => a + b, 0);

/** The plain drag: a boundary that ends within `snap` of a parallel boundary lands on it. */
export function resizeSplitSnapped(
  tree: DockNode,
  splitId: string,
  index: number,
  delta: number,
  min = 0.03,
  snap = 0,
): DockNode {
  const moved = resizeSplit(tree, splitId, index, delta, min);
  const target = asSplit(tree, splitId);
  const after = asSplit(moved, splitId);
  if (snap <= 0 || !target || !after) return moved;
  const dragged = prefix(after.sizes, index);
  let candidate: number | null = null;
  for (const other of splitsIn(scopeOf(tree, target))) {
    if (other.id === target.id || other.orientation !== target.orientation) continue;
    for (let j = 0; j + 1 < other.sizes.length; j++) {
      const pos = prefix(other.sizes, j);
      const dist = Math.abs(pos - dragged);
      if (dist <= snap && (candidate === null || dist < Math.abs(candidate - dragged))) {
        candidate = pos;
      }
    }
  }
  if (candidate === null) return moved;
  const shift = candidate - dragged;
  const a = (after.sizes[index] as number) + shift;
  const b = (after.sizes[index + 1] as number) - shift;
  if (a < min || b < min) return moved;
  const sizes = [...after.sizes];
  sizes[index] = a;
  sizes[index + 1] = b;
  return withSizes(moved, splitId, sizes);
}

export function equalizeSplit(tree: DockNode, splitId: string): DockNode {
  const split = asSplit(tree, splitId);
  if (!split) return tree;
  const n = split.children.length;
  return withSizes(
    tree,
    splitId,
    split.children.map(() => 1 / n),
  );
}

/** The floor of a subtree in pixels. A split's floor is its largest child's, not the sum: a
 *  nested split re-flows its own children, and its own dividers keep their own limits. */
export function computeMinSize(
  node: DockNode,
  metaOf: (panelId: PanelId) => PanelMinSize | null | undefined,
): { w: number; h: number } {
  if (node.type === "stack") {
    let w = 0;
    let h = 0;
    for (const p of node.panels) {
      const m = metaOf(p);
      if (!m) continue;
      w = Math.max(w, m.minWidth);
      h = Math.max(h, m.minHeight);
    }
    return { w, h };
  }
  return node.children.reduce(
    (acc, child) => {
      const m = computeMinSize(child, metaOf);
      return { w: Math.max(acc.w, m.w), h: Math.max(acc.h, m.h) };
    },
    { w: 0, h: 0 },
  );
}

// The cells one column contributes to a transposed row: a cell that already runs along the row
// gives its own children, each with its share of the column's share.
function cellsOf(cell: DockNode, orientation: SplitNode["orientation"], share: number) {
  if (cell.type === "split" && cell.orientation === orientation) {
    return cell.children.map((c, i) => ({ node: c, size: share * sizeAt(cell, i) }));
  }
  return [{ node: cell, size: share }];
}

/** Re-expresses two aligned neighbours of a boundary (two columns of matching rows) as a column of
 *  rows, so the part of the line under the pointer belongs to one row only. */
export function isolateBoundary(
  tree: DockNode,
  splitId: string,
  index: number,
  position: number,
  tolerance = 0.02,
): LocalizedBoundary {
  const unchanged = { tree, splitId, index, scale: 1 };
  const s = asSplit(tree, splitId);
  const a = s?.children[index];
  const b = s?.children[index + 1];
  if (!s || a?.type !== "split" || b?.type !== "split") return unchanged;
  if (a.orientation === s.orientation || b.orientation === s.orientation) return unchanged;
  const n = a.children.length;
  if (n < 2 || b.children.length !== n) return unchanged;
  for (let j = 0; j <= n - 2; j++) {
    const runA = a.children.slice(0, j + 1).reduce((acc, _, i) => acc + sizeAt(a, i), 0);
    const runB = b.children.slice(0, j + 1).reduce((acc, _, i) => acc + sizeAt(b, i), 0);
    if (Math.abs(runA - runB) > tolerance) return unchanged;
  }
  const sA = s.sizes[index] ?? 0;
  const sB = s.sizes[index + 1] ?? 0;
  const total = sA + sB;
  if (!(total > 0)) return unchanged;

  const rows: SplitNode[] = [];
  const contributedByA: number[] = [];
  for (let j = 0; j < n; j++) {
    const fromA = cellsOf(a.children[j] as DockNode, s.orientation, sA / total);
    const fromB = cellsOf(b.children[j] as DockNode, s.orientation, sB / total);
    contributedByA.push(fromA.length);
    const cells = [...fromA, ...fromB];
    rows.push({
      type: "split",
      id: genNodeId("split"),
      orientation: s.orientation,
      children: cells.map((c) => c.node),
      sizes: cells.map((c) => c.size),
    });
  }
  const avg = a.children.map((_, j) => (sizeAt(a, j) + (b.sizes[j] ?? sizeAt(a, j))) / 2);
  let k = n - 1;
  let run = 0;
  for (let j = 0; j < n; j++) {
    run += avg[j] as number;
    if (run >= position) {
      k = j;
      break;
    }
  }
  const column: SplitNode = {
    type: "split",
    id: genNodeId("split"),
    orientation: a.orientation,
    children: rows,
    sizes: avg,
  };
  const children = [...s.children];
  const sizes = s.children.map((_, i) => sizeAt(s, i));
  children.splice(index, 2, column);
  sizes.splice(index, 2, total);
  const next = mapNode(tree, s.id, (node) =>
    node.type === "split" ? { ...node, children, sizes } : node,
  );
  return {
    tree: next,
    splitId: (rows[k] as SplitNode).id,
    index: (contributedByA[k] as number) - 1,
    scale: total,
  };
}

/** Hoists the same-orientation splits beside a boundary into the split itself, so that only the
 *  panel touching the line moves; the rectangles do not change. */
export function flattenBoundary(
  tree: DockNode,
  splitId: string,
  index: number,
): { tree: DockNode; index: number } {
  let current = tree;
  let at = index;
  for (;;) {
    const s = asSplit(current, splitId);
    if (!s) return { tree: current, index: at };
    const children: DockNode[] = [];
    const sizes: number[] = [];
    let nextIndex = at;
    let changed = false;
    s.children.forEach((child, i) => {
      const share = sizeAt(s, i);
      const beside = i === at || i === at + 1;
      if (!beside || child.type !== "split" || child.orientation !== s.orientation) {
        children.push(child);
        sizes.push(share);
        return;
      }
      changed = true;
      const present = child.sizes.slice(0, child.children.length);
      const rawSum = present.reduce((acc, v) => acc + v, 0);
      const sum = rawSum === 0 ? 1 : rawSum;
      child.children.forEach((grand, g) => {
        children.push(grand);
        sizes.push((share * (child.sizes[g] ?? sum / child.children.length)) / sum);
      });
      if (i === at) nextIndex += child.children.length - 1;
    });
    if (!changed) return { tree: current, index: at };
    current = mapNode(current, splitId, (node) =>
      node.type === "split" ? { ...node, children, sizes } : node,
    );
    at = nextIndex;
  }
}

/** What a plain divider press does on its first move: flatten, then isolate with the looser
 *  tolerance (columns whose ladders end some 20 px apart on a 960 px workspace still align). */
export function localizeBoundary(
  tree: DockNode,
  splitId: string,
  index: number,
  position: number,
  tolerance = 0.05,
): LocalizedBoundary {
  const flat = flattenBoundary(tree, splitId, index);
  return isolateBoundary(flat.tree, splitId, flat.index, position, tolerance);
}
