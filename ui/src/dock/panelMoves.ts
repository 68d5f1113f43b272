// Panels leaving their window: dragged past the window's edge and released (over another of the
// program's windows, or over the desktop), or sent back from a dock window to the main window.
// What travels is a description (kind and symbol), never a tree or an id: the receiving window
// builds its own. An instance ladder and the first instance chart of the same symbol move
// together, and the other way round.

import { buildTemplateTree, type ScenarioId } from "../terminal/layout/scenarios";
import type { DockSeed } from "../shared/routing";
import { onMessage, parseMoveTo, parseMoveToAck, sendMessage } from "../terminal/windowMessages";
import {
  addPanelHome,
  allPanels,
  buildDefaultTree,
  deserializeTree,
  isBasePanelId,
  isEmptyTree,
  makeInstancePanelId,
  parseInstancePanelId,
  removePanel,
  type BasePanelId,
  type DockNode,
  type PanelId,
} from "../terminal/layout/tree";

export const MOVE_TO = "dock:moveTo";
export const MOVE_TO_ACK = "dock:moveToAck";
export const RETURN_TIMEOUT_MS = 2500;

/** The kind and symbol that describe a panel to another window. */
export function describePanel(panelId: PanelId, activeSymbol: string) {
  const inst = parseInstancePanelId(panelId);
  return inst ? { kind: inst.kind, symbol: inst.symbol } : { kind: panelId, symbol: activeSymbol };
}

/** The partner an instance ladder or chart leaves with: the first instance of the other kind
 *  with the same symbol in tree order, whatever its tag. */
export function pairPartner(tree: DockNode, panelId: PanelId): PanelId | null {
  const inst = parseInstancePanelId(panelId);
  if (!inst || (inst.kind !== "ladder" && inst.kind !== "chart")) return null;
  const other = inst.kind === "ladder" ? "chart" : "ladder";
  return (
    allPanels(tree).find((p) => {
      const o = parseInstancePanelId(p);
      return o !== null && o.kind === other && o.symbol === inst.symbol;
    }) ?? null
  );
}

/** The tree without the panel and, for an instance ladder or chart, its partner. */
export function withoutPanelAndPartner(tree: DockNode, panelId: PanelId): DockNode {
  const partner = pairPartner(tree, panelId);
  const reduced = removePanel(tree, panelId);
  return partner ? removePanel(reduced, partner) : reduced;
}

function stackOf(id: string, panelId: PanelId): DockNode {
  return { type: "stack", id, panels: [panelId], active: panelId };
}

/** A dock window's first tree when it has no stored one: a template's empty slots, the default
 *  tree for "full", a ladder-and-chart pair of the symbol, or the one panel of another kind. */
export function seedTree(seed: DockSeed | null, activeSymbol: string): DockNode | null {
  if (seed && "template" in seed) return buildTemplateTree(seed.template as ScenarioId);
  const kind = seed?.kind ?? "chart";
  const symbol = seed && seed.symbol !== "" ? seed.symbol : activeSymbol;
  if (kind === "full") return buildDefaultTree();
  if (kind === "ladder" || kind === "chart") {
    return {
      type: "split",
      id: "root",
      orientation: "row",
      sizes: [0.42, 0.58],
      children: [
        stackOf("l", makeInstancePanelId("ladder", symbol)),
        stackOf("c", makeInstancePanelId("chart", symbol)),
      ],
    };
  }
  if (!isBasePanelId(kind) && !parseInstancePanelId(kind)) return null;
  return stackOf("root", kind);
}

/** Whether the stored tree stands: it parses and holds a panel. */
export function hasStoredTree(text: string | null): boolean {
  const tree = deserializeTree(text);
  return tree !== null && !isEmptyTree(tree);
}

export interface DockWindowOps {
  label: string;
  activeSymbol: () => string;
  tree: () => DockNode | null;
  applyTree: (tree: DockNode) => void;
  selectSymbol: (symbol: string) => void;
  activate: (panelId: PanelId) => void;
  windowLabelAt: (screenX: number, screenY: number, except: string) => Promise<string | null>;
  openDockWindow: (seed: { kind: string; symbol: string }) => void;
}

/** The dock manager has already taken the panel out of the tree (the base ladder and chart
 *  stay and leave as a copy); the partner leaves too, then the panel goes to the window on top
 *  at the release point, or into a new dock window. */
export async function handlePanelDraggedOut(
  ops: DockWindowOps,
  panelId: PanelId,
  at: { screenX: number; screenY: number },
): Promise<void> {
  const { kind, symbol } = describePanel(panelId, ops.activeSymbol());
  const tree = ops.tree();
  // The window's mirror of the tree may not have caught up with the manager's removal yet, so
  // the dragged panel is taken out here as well (the base ladder and chart stay).
  if (tree && pairPartner(tree, panelId)) ops.applyTree(withoutPanelAndPartner(tree, panelId));
  const target = await ops.windowLabelAt(at.screenX, at.screenY, ops.label);
  if (target) void sendMessage(MOVE_TO, { to: target, kind, symbol });
  else ops.openDockWindow({ kind, symbol });
}

/** A panel arriving from another window: a ladder or chart brings its symbol and shows the base
 *  panel; anything else goes to its home place. */
export function acceptIncomingPanel(ops: DockWindowOps, kind: string, symbol: string): void {
  if (kind === "ladder" || kind === "chart") {
    ops.selectSymbol(symbol);
    ops.activate(kind);
    return;
  }
  if (!isBasePanelId(kind)) return;
  ops.applyTree(addPanelHome(ops.tree(), kind as BasePanelId));
}

/** Every window's side of dock:moveTo: acts only on a message addressed to it, and answers a
 *  return request. */
export function listenForIncomingPanels(ops: DockWindowOps): () => void {
  return onMessage(MOVE_TO, parseMoveTo, (m) => {
    if (m.to !== ops.label) return;
    acceptIncomingPanel(ops, m.kind, m.symbol);
    if (m.reqId !== undefined) void sendMessage(MOVE_TO_ACK, { reqId: m.reqId });
  });
}

export interface ReturnOps extends DockWindowOps {
  /** The window forgets itself and closes: its last panel went back. */
  closeEmptyWindow: () => void;
  notifyStayed: (symbol: string) => void;
  newReqId?: () => string;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

export function newReqId(): string {
  return Math.random().toString(36).slice(2);
}

/** Sends a panel of a dock window to the main window and takes it out only once the main window
 *  has acknowledged; without an answer in 2.5 s it stays and the trader is told. */
export function returnPanelToMain(ops: ReturnOps, panelId: PanelId): void {
  const { kind, symbol } = describePanel(panelId, ops.activeSymbol());
  const reqId = (ops.newReqId ?? newReqId)();
  const setTimer = ops.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = ops.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  let settled = false;
  let timer: unknown = null;
  const unlisten = onMessage(MOVE_TO_ACK, parseMoveToAck, (ack) => {
    if (settled || ack.reqId !== reqId) return;
    settled = true;
    unlisten();
    clearTimer(timer);
    const tree = ops.tree();
    const reduced = tree ? withoutPanelAndPartner(tree, panelId) : null;
    if (!reduced || isEmptyTree(reduced)) ops.closeEmptyWindow();
    else ops.applyTree(reduced);
  });
  void sendMessage(MOVE_TO, { to: "main", kind, symbol, reqId });
  timer = setTimer(() => {
    if (settled) return;
    settled = true;
    unlisten();
    ops.notifyStayed(symbol);
  }, RETURN_TIMEOUT_MS);
}
