// The dock tree of one window: tab stacks of panels as leaves, row and column splits with
// fractional sizes as inner nodes. Every operation here is pure: it takes a tree and returns a
// tree, never changes its input, and touches neither the display nor storage.

export const BASE_PANEL_IDS = [
  "ladder",
  "tape",
  "chart",
  "positions",
  "orders",
  "radar",
  "watchlist",
  "onchain",
  "onchain-market",
  "grid",
] as const;

export type BasePanelId = (typeof BASE_PANEL_IDS)[number];

/** A base kind ("chart") or an instance ("ladder:BTCUSDT:inst7"). */
export type PanelId = string;

export interface StackNode {
  readonly type: "stack";
  readonly id: string;
  readonly panels: readonly PanelId[];
  readonly active: PanelId;
}

export type Orientation = "row" | "col";

export interface SplitNode {
  readonly type: "split";
  readonly id: string;
  readonly orientation: Orientation;
  readonly children: readonly DockNode[];
  readonly sizes: readonly number[];
}

export type DockNode = StackNode | SplitNode;

export type DropZone = "left" | "right" | "top" | "bottom" | "center";
export type HomeZone = "left" | "center" | "right" | "bottom";

export interface InstancePanelInfo {
  kind: BasePanelId;
  symbol: string;
  seq: string;
}

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The main window's stored tree; a secondary window uses `secondaryDockTreeKey`. */
export const DOCK_TREE_KEY = "ht.dockTree.v2";

export function secondaryDockTreeKey(winId: string): string {
  return `ht.sec.${winId}.dockTree`;
}

export const EMPTY_TREE: StackNode = Object.freeze({
  type: "stack",
  id: "empty",
  panels: Object.freeze([]) as readonly PanelId[],
  active: "",
});

export const PANEL_HOME: Readonly<Record<BasePanelId, { zone: HomeZone; fraction: number }>> = {
  ladder: { zone: "left", fraction: 0.3 },
  tape: { zone: "left", fraction: 0.12 },
  chart: { zone: "center", fraction: 0.5 },
  grid: { zone: "center", fraction: 0.55 },
  watchlist: { zone: "right", fraction: 0.2 },
  radar: { zone: "right", fraction: 0.22 },
  onchain: { zone: "right", fraction: 0.24 },
  "onchain-market": { zone: "center", fraction: 0.5 },
  positions: { zone: "bottom", fraction: 0.26 },
  orders: { zone: "bottom", fraction: 0.26 },
};

// ---- Identifiers ----

// Read once per page: each window numbers its own nodes, so trees that land in a window are
// always built in that window.
const ID_BASE = Date.now() % 1_000_000_000;
let idCounter = 0;

/** The prefix followed by digits only; unique within this page. */
export function genNodeId(prefix = "n"): string {
  idCounter += 1;
  return `${prefix}${ID_BASE * 1000 + idCounter}`;
}

const INSTANCE = new RegExp(
  `^(${[...BASE_PANEL_IDS].sort((a, b) => b.length - a.length).join("|")}):([^:]*):(inst\\d+)$`,
);

export function isBasePanelId(id: string): id is BasePanelId {
  return (BASE_PANEL_IDS as readonly string[]).includes(id);
}

export function parseInstancePanelId(id: string): InstancePanelInfo | null {
  const m = INSTANCE.exec(id);
  if (!m) return null;
  return { kind: m[1] as BasePanelId, symbol: m[2] as string, seq: m[3] as string };
}

export function makeInstancePanelId(kind: BasePanelId, symbol: string, seq?: string): PanelId {
  return `${kind}:${symbol}:${seq ?? genNodeId("inst")}`;
}

/** The kind of a base or instance panel, or null for anything else. */
export function panelKind(id: PanelId): BasePanelId | null {
  if (isBasePanelId(id)) return id;
  return parseInstancePanelId(id)?.kind ?? null;
}

function newStack(panelId: PanelId, id = genNodeId("stack")): StackNode {
  return { type: "stack", id, panels: [panelId], active: panelId };
}

function newSplit(
  orientation: Orientation,
  children: readonly DockNode[],
  sizes: readonly number[],
  id = genNodeId("split"),
): SplitNode {
  return { type: "split", id, orientation, children, sizes };
}

// ---- Queries ----

/** Pre-order: a node before its children, children in order. */
function* walk(node: DockNode): Generator<DockNode> {
  yield node;
  if (node.type === "split") for (const child of node.children) yield* walk(child);
}

export function findNode(tree: DockNode, id: string): DockNode | null {
  for (const node of walk(tree)) if (node.id === id) return node;
  return null;
}

export function findStackOf(tree: DockNode, panelId: PanelId): StackNode | null {
  for (const node of walk(tree)) {
    if (node.type === "stack" && node.panels.includes(panelId)) return node;
  }
  return null;
}

export function allStacks(tree: DockNode): StackNode[] {
  return [...walk(tree)].filter((n): n is StackNode => n.type === "stack");
}

export function allPanels(tree: DockNode): PanelId[] {
  return allStacks(tree).flatMap((s) => s.panels);
}

export function isEmptyTree(tree: DockNode | null | undefined): boolean {
  return !tree || (tree.type === "stack" && tree.panels.length === 0);
}

/** The nodes from the root down to the node with that id, or null. */
export function pathTo(tree: DockNode, id: string): DockNode[] | null {
  if (tree.id === id) return [tree];
  if (tree.type === "split") {
    for (const child of tree.children) {
      const rest = pathTo(child, id);
      if (rest) return [tree, ...rest];
    }
  }
  return null;
}

// ---- Operations ----

export function mapNode(tree: DockNode, id: string, fn: (node: DockNode) => DockNode): DockNode {
  if (tree.id === id) return fn(tree);
  if (tree.type === "stack") return tree;
  let changed = false;
  const children = tree.children.map((child) => {
    const next = mapNode(child, id, fn);
    if (next !== child) changed = true;
    return next;
  });
  return changed ? { ...tree, children } : tree;
}

export function setActivePanel(tree: DockNode, stackId: string, panelId: PanelId): DockNode {
  return mapNode(tree, stackId, (node) =>
    node.type === "stack" && node.panels.includes(panelId) && node.active !== panelId
      ? { ...node, active: panelId }
      : node,
  );
}

// Steps 1 and 2 of a removal; null when nothing of the node is left. Untouched subtrees keep
// their identity.
function without(node: DockNode, panelId: PanelId): DockNode | null {
  if (node.type === "stack") {
    if (!node.panels.includes(panelId)) return node;
    const panels = node.panels.filter((p) => p !== panelId);
    if (panels.length === 0) return null;
    // The first remaining tab, not the removed tab's neighbour.
    const active = node.active === panelId ? (panels[0] as PanelId) : node.active;
    return { ...node, panels, active };
  }
  const n = node.children.length;
  const kept: DockNode[] = [];
  const sizes: number[] = [];
  let changed = false;
  node.children.forEach((child, i) => {
    const next = without(child, panelId);
    if (next !== child) changed = true;
    if (next === null) return;
    kept.push(next);
    sizes.push(node.sizes[i] ?? 1 / n);
  });
  if (!changed) return node;
  if (kept.length === 0) return null;
  const sum = sizes.reduce((a, b) => a + b, 0);
  const divisor = sum === 0 ? 1 : sum;
  // A split left with one child stays a split, so that the surviving panels are not rebuilt.
  return { ...node, children: kept, sizes: sizes.map((s) => s / divisor) };
}

export function removePanel(tree: DockNode, panelId: PanelId): DockNode {
  return without(tree, panelId) ?? EMPTY_TREE;
}

function isSideZone(zone: DropZone): zone is Exclude<DropZone, "center"> {
  return zone !== "center";
}

function wrap(target: DockNode, zone: Exclude<DropZone, "center">, addition: DockNode): SplitNode {
  const orientation: Orientation = zone === "left" || zone === "right" ? "row" : "col";
  const before = zone === "left" || zone === "top";
  return newSplit(orientation, before ? [addition, target] : [target, addition], [0.5, 0.5]);
}

function alongAxis(split: SplitNode, zone: DropZone): boolean {
  return split.orientation === "row"
    ? zone === "left" || zone === "right"
    : zone === "top" || zone === "bottom";
}

function placeBeside(node: DockNode, targetId: string, zone: DropZone, panelId: PanelId): DockNode {
  if (node.id === targetId) {
    if (zone === "center" && node.type === "stack") {
      const panels = [...node.panels, panelId];
      return { ...node, panels, active: panelId };
    }
    return wrap(node, isSideZone(zone) ? zone : "right", newStack(panelId));
  }
  if (node.type === "stack") return node;
  const at = node.children.findIndex((c) => c.id === targetId);
  if (at >= 0 && alongAxis(node, zone)) {
    // Spliced in flat beside the target, so a divider only ever lies between two neighbours.
    const half = (node.sizes[at] ?? 1 / node.children.length) / 2;
    const before = zone === "left" || zone === "top";
    const children = [...node.children];
    const sizes = node.children.map((_, i) => node.sizes[i] ?? 1 / node.children.length);
    sizes[at] = half;
    children.splice(before ? at : at + 1, 0, newStack(panelId));
    sizes.splice(before ? at : at + 1, 0, half);
    return { ...node, children, sizes };
  }
  return { ...node, children: node.children.map((c) => placeBeside(c, targetId, zone, panelId)) };
}

/** Moves a panel of the tree, or adds one that is not in it, to a drop zone of a node. */
export function insertAtZone(
  tree: DockNode,
  targetNodeId: string,
  zone: DropZone,
  panelId: PanelId,
): DockNode {
  const target = findNode(tree, targetNodeId);
  if (zone === "center" && target?.type === "stack" && target.panels.includes(panelId)) {
    return tree;
  }
  const rest = without(tree, panelId);
  if (rest === null) return tree;
  if (!findNode(rest, targetNodeId)) {
    // The target was the panel's own stack and held nothing else: the panel takes the right half.
    return newSplit("row", [rest, newStack(panelId)], [0.5, 0.5]);
  }
  return placeBeside(rest, targetNodeId, zone, panelId);
}

/** Places a whole subtree beside a node, always as a new two-child split. */
export function insertTreeAtZone(
  tree: DockNode,
  targetNodeId: string,
  zone: DropZone,
  addition: DockNode,
): DockNode {
  if (!findNode(tree, targetNodeId)) return tree;
  const side = isSideZone(zone) ? zone : "right";
  return mapNode(tree, targetNodeId, (target) => wrap(target, side, addition));
}

export function insertPairAtZone(
  tree: DockNode,
  targetNodeId: string,
  zone: DropZone,
  firstPanelId: PanelId,
  secondPanelId: PanelId,
): DockNode {
  const pair = newSplit("row", [newStack(firstPanelId), newStack(secondPanelId)], [0.5, 0.5]);
  return insertTreeAtZone(tree, targetNodeId, zone, pair);
}

/** Side zones take 26 % of the width each and win in the corners; top and bottom 34 % of the
 *  height, between them. */
export function computeDropZone(rect: Rect, x: number, y: number): DropZone {
  if (rect.width <= 0 || rect.height <= 0) return "center";
  const rx = (x - rect.left) / rect.width;
  const ry = (y - rect.top) / rect.height;
  if (rx < 0.26) return "left";
  if (rx > 0.74) return "right";
  if (ry < 0.34) return "top";
  if (ry > 0.66) return "bottom";
  return "center";
}

function homeOf(panelId: PanelId): { zone: HomeZone; fraction: number } {
  const kind = panelKind(panelId);
  return kind ? PANEL_HOME[kind] : { zone: "center", fraction: 0.5 };
}

/** Adds a panel where its kind lives: beside its kin, or as a new area at its home edge. */
export function addPanelHome(tree: DockNode | null | undefined, panelId: PanelId): DockNode {
  if (!tree || isEmptyTree(tree)) return newStack(panelId);
  const own = findStackOf(tree, panelId);
  if (own) return setActivePanel(tree, own.id, panelId);
  const { zone, fraction: f } = homeOf(panelId);
  if (zone !== "bottom") {
    const kin = allStacks(tree).find((s) => s.panels.some((p) => homeOf(p).zone === zone));
    if (kin) {
      return mapNode(tree, kin.id, (node) =>
        node.type === "stack"
          ? { ...node, panels: [...node.panels, panelId], active: panelId }
          : node,
      );
    }
  }
  const stack = newStack(panelId);
  switch (zone) {
    case "left":
      return newSplit("row", [stack, tree], [f, 1 - f]);
    case "right":
      return newSplit("row", [tree, stack], [1 - f, f]);
    case "bottom":
      return newSplit("col", [tree, stack], [1 - f, f]);
    case "center": {
      if (tree.type === "split" && tree.orientation === "row") {
        const n = tree.children.length;
        const sizes = tree.sizes.map((s) => s * (1 - f));
        while (sizes.length < n) sizes.push((1 / n) * (1 - f));
        const children = [...tree.children];
        children.splice(1, 0, stack);
        sizes.splice(1, 0, f);
        return { ...tree, children, sizes };
      }
      return newSplit("row", [tree, stack], [1 - f, f]);
    }
  }
}

/** Gives every instance with that sequence the new symbol; the very same tree when nothing
 *  changes, which callers use to tell that nothing did. */
export function renamePairSymbol(tree: DockNode, seq: string, symbol: string): DockNode {
  const rename = (id: PanelId): PanelId => {
    const info = parseInstancePanelId(id);
    return info && info.seq === seq && info.symbol !== symbol
      ? makeInstancePanelId(info.kind, symbol, seq)
      : id;
  };
  if (tree.type === "stack") {
    const panels = tree.panels.map(rename);
    if (panels.every((p, i) => p === tree.panels[i])) return tree;
    return { ...tree, panels, active: rename(tree.active) };
  }
  let changed = false;
  const children = tree.children.map((child) => {
    const next = renamePairSymbol(child, seq, symbol);
    if (next !== child) changed = true;
    return next;
  });
  return changed ? { ...tree, children } : tree;
}

const DEFAULT_SIZES = [0.4, 0.42, 0.18] as const;

/** The three columns of a full window: ladder, chart, screener. */
export function buildDefaultTree(): DockNode {
  return newSplit(
    "row",
    [
      newStack("ladder", "ladderStack"),
      newStack("chart", "chartStack"),
      newStack("watchlist", "screenerStack"),
    ],
    [...DEFAULT_SIZES],
    "root",
  );
}

/** The same columns as fresh instances, for a window that already has panels of its own. */
export function buildDefaultInstanceTree(symbol: string): DockNode {
  const id = genNodeId("split");
  return newSplit(
    "row",
    [
      newStack(makeInstancePanelId("ladder", symbol)),
      newStack(makeInstancePanelId("chart", symbol)),
      newStack(makeInstancePanelId("watchlist", "")),
    ],
    [...DEFAULT_SIZES],
    id,
  );
}

// ---- Repairs and the stored form ----

/** Every split with exactly one child becomes that child; nothing else changes. */
export function compactTree(tree: DockNode): DockNode {
  if (tree.type === "stack") return tree;
  const children = tree.children.map(compactTree);
  if (children.length === 1) return children[0] as DockNode;
  return children.every((c, i) => c === tree.children[i]) ? tree : { ...tree, children };
}

/** The first node with an id keeps it; every later one gets a fresh id of its own type. */
export function dedupeNodeIds(tree: DockNode): DockNode {
  const seen = new Set<string>();
  const visit = (node: DockNode): DockNode => {
    const id = seen.has(node.id) ? genNodeId(node.type) : node.id;
    seen.add(id);
    if (node.type === "stack") return id === node.id ? node : { ...node, id };
    const children = node.children.map(visit);
    const same = id === node.id && children.every((c, i) => c === node.children[i]);
    return same ? node : { ...node, id, children };
  };
  return visit(tree);
}

export function serializeTree(tree: DockNode): string {
  return JSON.stringify(tree);
}

// Deeper than any arrangement a person builds; a stored text past it is not ours.
const MAX_DEPTH = 64;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// Type-checks a stored value node by node. A tree that is wrong anywhere (a foreign or damaged
// text, for example from another machine's sync) is refused whole, never shown half valid: panel
// ids must be panels this build knows, each at most once, every stack but a lone empty root must
// show one of its own panels, and every size must be a finite share of at least 0.
function readNode(
  value: unknown,
  depth: number,
  seenPanels: Set<string>,
  isRoot: boolean,
): DockNode | null {
  if (depth > MAX_DEPTH || !isRecord(value) || typeof value.id !== "string") return null;
  if (value.type === "stack") {
    const { panels, active } = value;
    if (!Array.isArray(panels) || typeof active !== "string") return null;
    if (panels.length === 0) {
      return isRoot ? { type: "stack", id: value.id, panels: [], active: "" } : null;
    }
    for (const p of panels) {
      if (typeof p !== "string" || panelKind(p) === null || seenPanels.has(p)) return null;
      seenPanels.add(p);
    }
    if (!panels.includes(active)) return null;
    return { type: "stack", id: value.id, panels: [...(panels as string[])], active };
  }
  if (value.type === "split") {
    const { orientation, children, sizes } = value;
    if (orientation !== "row" && orientation !== "col") return null;
    if (!Array.isArray(children) || children.length === 0) return null;
    if (!Array.isArray(sizes) || sizes.length !== children.length) return null;
    if (!sizes.every((s) => typeof s === "number" && Number.isFinite(s) && s >= 0)) return null;
    const read: DockNode[] = [];
    for (const child of children) {
      const node = readNode(child, depth + 1, seenPanels, false);
      if (!node) return null;
      read.push(node);
    }
    return { type: "split", id: value.id, orientation, children: read, sizes: [...sizes] };
  }
  return null;
}

/** The stored text as a tree, repaired, or null; a damaged text never throws. */
export function deserializeTree(text: string | null | undefined): DockNode | null {
  if (typeof text !== "string") return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  const tree = readNode(value, 0, new Set(), true);
  return tree ? dedupeNodeIds(compactTree(tree)) : null;
}
