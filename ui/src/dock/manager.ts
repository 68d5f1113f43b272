// The live dock tree of one window and every gesture that changes it, without React: the stored
// copy, the undo history, panel drags with their drop zones and pop-outs, hover-to-place,
// maximise, the local half of the link thread and divider drags. The React layer (DockManager)
// feeds it pointer positions and renders its state; tests drive it with plain points, fake
// elements and a fake clock.

import {
  fetchWindowBoundsCss,
  getPanelMeta,
  isOutsideWindowBounds,
  type WindowBoundsCss,
} from "../terminal/layout/panelRegistry";
import {
  computeMinSize,
  equalizeSplit,
  localizeBoundary,
  resizeSplitAligned,
  resizeSplitSnapped,
} from "../terminal/layout/resize";
import {
  EMPTY_TREE,
  addPanelHome,
  allPanels,
  computeDropZone,
  deserializeTree,
  findNode,
  findStackOf,
  insertAtZone,
  insertTreeAtZone,
  isEmptyTree,
  removePanel,
  serializeTree,
  setActivePanel,
  type DockNode,
  type DropZone,
  type PanelId,
  type Rect,
} from "../terminal/layout/tree";

export const HISTORY_LIMIT = 50;
/** Movement before a press becomes a drag, along either axis. */
export const DRAG_THRESHOLD_PX = 4;
/** How long the pointer must rest on one stack and zone before it lights and takes a drop. */
export const ZONE_HOLD_MS = 120;
const ZONE_RERENDER_MS = 130;
const FLASH_MS = 300;
const ALIGN_HINT_MS = 4000;
const ALIGN_HINT_QUIET_MS = 20_000;

export interface DragInfo {
  panelId: PanelId;
  /** Empty for a placement. */
  sourceStackId: string;
  pointerX: number;
  pointerY: number;
  overNodeId: string | null;
  zone: DropZone | null;
  /** When the current stack and zone were entered, on the page's monotonic clock; 0 for a
   *  placement, which lights at once. */
  hoverSince: number;
  detachReady: boolean;
}

/** A pointer position: page coordinates and desktop coordinates in page pixels. */
export interface PointerPoint {
  clientX: number;
  clientY: number;
  screenX: number;
  screenY: number;
}

export interface LinkPoint extends PointerPoint {
  shiftKey: boolean;
}

export interface PanelLinkHandlers {
  isLinked: (panelId: PanelId) => boolean;
  onUnlink: (panelId: PanelId) => void;
  onLinkDragStart: (sourcePanelId: PanelId) => void;
  onLinkDragMove: (point: LinkPoint) => void;
  onLinkDragEnd: (point: LinkPoint, sourcePanelId: PanelId) => void;
  onLinkDragStop: () => void;
}

export interface DockHooks {
  onTreeChange?: (tree: DockNode) => void;
  onPanelDraggedOut?: (panelId: PanelId, at: { screenX: number; screenY: number }) => void;
  /** Whether another of the program's windows lies on top at a desktop point. A release inside
   *  this window's rectangle may still be over a window above it (a dock window over the
   *  maximised main window), and then the panel goes there. */
  otherWindowOnTop?: (at: { screenX: number; screenY: number }) => Promise<boolean>;
  panelLink?: PanelLinkHandlers;
}

export interface StackElement {
  getBoundingClientRect(): { left: number; top: number; width: number; height: number };
}

export interface DockEnv {
  storage: () => Pick<Storage, "getItem" | "setItem"> | null;
  /** The page's monotonic clock in milliseconds. */
  now: () => number;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
  viewport: () => { width: number; height: number };
  fetchBounds: () => Promise<WindowBoundsCss | null>;
  setCursor: (cursor: string | null) => void;
}

export interface Placing {
  /** The panel being placed, or the label of an arrangement. */
  label: string;
  panelId: PanelId | null;
  build: (() => DockNode) | null;
}

export interface Boundary {
  splitId: string;
  index: number;
}

export interface DockState {
  tree: DockNode;
  historySize: number;
  drag: DragInfo | null;
  placing: Placing | null;
  flashId: PanelId | null;
  focusedStack: string | null;
  maximized: string | null;
  resizing: Boundary | null;
  alignHint: boolean;
  /** The link thread from the press point to the pointer. */
  thread: { x0: number; y0: number; x: number; y: number } | null;
  linkHoverStack: string | null;
  linkMarkedStacks: ReadonlySet<string>;
}

interface PanelPress {
  panelId: PanelId;
  sourceStackId: string;
  x0: number;
  y0: number;
  started: boolean;
  bounds: WindowBoundsCss | null;
}

interface LinkPress {
  panelId: PanelId;
  stackId: string;
  x0: number;
  y0: number;
  started: boolean;
}

interface Redirect extends Boundary {
  fromSplitId: string;
  fromIndex: number;
  scale: number;
}

function browserEnv(): DockEnv {
  return {
    storage: () => {
      try {
        return localStorage;
      } catch {
        return null;
      }
    },
    now: () => performance.now(),
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    viewport: () => ({ width: window.innerWidth, height: window.innerHeight }),
    fetchBounds: fetchWindowBoundsCss,
    setCursor: (cursor) => {
      document.documentElement.style.cursor = cursor ?? "";
    },
  };
}

const contains = (r: Rect, x: number, y: number) =>
  x >= r.left && x <= r.left + r.width && y >= r.top && y <= r.top + r.height;

const minOf = (panelId: PanelId) => getPanelMeta(panelId);

/** The only writer of one window's tree. */
export class DockController {
  private state: DockState;
  private readonly listeners = new Set<() => void>();
  private history: DockNode[] = [];
  private hooks: DockHooks = {};
  private readonly stacks = new Map<string, StackElement>();
  private press: PanelPress | null = null;
  private linkPress: LinkPress | null = null;
  private linkSource: string | null = null;
  private pending: (Boundary & { position: number }) | null = null;
  private redirect: Redirect | null = null;
  private hintShownAt: number | null = null;
  private rerenderTimer: unknown = null;
  private flashTimer: unknown = null;
  private hintTimer: unknown = null;
  readonly env: DockEnv;

  constructor(
    readonly storageKey: string,
    env: Partial<DockEnv> = {},
  ) {
    this.env = { ...browserEnv(), ...env };
    let tree: DockNode = EMPTY_TREE;
    try {
      const text = this.env.storage()?.getItem(storageKey);
      if (text !== null && text !== undefined) tree = deserializeTree(text) ?? EMPTY_TREE;
    } catch {
      // Unreadable storage: the empty workspace.
    }
    this.state = {
      tree,
      historySize: 0,
      drag: null,
      placing: null,
      flashId: null,
      focusedStack: null,
      maximized: null,
      resizing: null,
      alignHint: false,
      thread: null,
      linkHoverStack: null,
      linkMarkedStacks: new Set(),
    };
  }

  // ---- Store ----

  getState = (): DockState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  setHooks(hooks: DockHooks): void {
    this.hooks = hooks;
  }

  private set(patch: Partial<DockState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  /** Writes the tree as it stands and reports it: at creation, so a first start stores the empty
   *  tree at once. */
  start(): void {
    this.persist();
  }

  private persist(): void {
    try {
      this.env.storage()?.setItem(this.storageKey, serializeTree(this.state.tree));
    } catch {
      // A refused write leaves the stored tree as it was; the live tree stands.
    }
    this.hooks.onTreeChange?.(this.state.tree);
  }

  private pushHistory(): void {
    this.history.push(this.state.tree);
    if (this.history.length > HISTORY_LIMIT) this.history.shift();
    this.set({ historySize: this.history.length });
  }

  private setTree(tree: DockNode, extra: Partial<DockState> = {}): void {
    if (tree === this.state.tree) {
      if (Object.keys(extra).length > 0) this.set(extra);
      return;
    }
    this.set({ tree, ...extra });
    this.persist();
  }

  // ---- Tree actions ----

  /** A host request replacing the whole tree. */
  applyTree(tree: DockNode): void {
    this.pushHistory();
    this.setTree(tree);
  }

  /** Brings a panel forward, or starts placing it when it is not in the tree. */
  activate(panelId: PanelId): void {
    const stack = findStackOf(this.state.tree, panelId);
    if (!stack) {
      this.beginPlacing(panelId);
      return;
    }
    this.setTree(setActivePanel(this.state.tree, stack.id, panelId));
    this.flash(panelId);
  }

  /** Switching tabs is not recorded in the history. */
  setActive(stackId: string, panelId: PanelId): void {
    this.setTree(setActivePanel(this.state.tree, stackId, panelId));
  }

  close(panelId: PanelId): void {
    this.pushHistory();
    this.setTree(removePanel(this.state.tree, panelId));
  }

  /** Restores the newest layout of the history; false when there is none. */
  undo(): boolean {
    const previous = this.history.pop();
    if (!previous) return false;
    this.set({ tree: previous, historySize: this.history.length });
    this.persist();
    return true;
  }

  focusStack(stackId: string): void {
    if (this.state.focusedStack !== stackId) this.set({ focusedStack: stackId });
  }

  toggleMaximize(stackId: string): void {
    this.set({ maximized: this.state.maximized === stackId ? null : stackId });
  }

  /** Escape: the normal layout again, and any placement ended. */
  escape(): void {
    if (this.state.maximized !== null) this.set({ maximized: null });
    if (this.state.placing) this.cancelPlacing();
  }

  equalize(splitId: string): void {
    this.pushHistory();
    this.setTree(equalizeSplit(this.state.tree, splitId));
  }

  private flash(panelId: PanelId): void {
    if (this.flashTimer !== null) this.env.clearTimer(this.flashTimer);
    this.set({ flashId: panelId });
    this.flashTimer = this.env.setTimer(() => {
      this.flashTimer = null;
      this.set({ flashId: null });
    }, FLASH_MS);
  }

  // ---- Stack registry and hit testing ----

  registerStack = (stackId: string, element: StackElement | null): void => {
    if (element) this.stacks.set(stackId, element);
    else this.stacks.delete(stackId);
  };

  /** The first registered stack whose rectangle holds the point, edges included. While a stack is
   *  maximised the others are hidden and cannot be hit. */
  stackAt(x: number, y: number): { id: string; rect: Rect } | null {
    // A maximised id no stack answers to (its stack was closed) is ignored.
    const only = this.state.maximized;
    const visible = only !== null && this.stacks.has(only) ? only : null;
    for (const [id, el] of this.stacks) {
      if (visible !== null && id !== visible) continue;
      const r = el.getBoundingClientRect();
      const rect = { left: r.left, top: r.top, width: r.width, height: r.height };
      if (contains(rect, x, y)) return { id, rect };
    }
    return null;
  }

  /** The active panel of the stack under a point, or null over a gutter. */
  panelAt(x: number, y: number): PanelId | null {
    const hit = this.stackAt(x, y);
    const node = hit ? findNode(this.state.tree, hit.id) : null;
    return node?.type === "stack" && node.active !== "" ? node.active : null;
  }

  private hitZone(x: number, y: number): { id: string; zone: DropZone } | null {
    const hit = this.stackAt(x, y);
    return hit ? { id: hit.id, zone: computeDropZone(hit.rect, x, y) } : null;
  }

  // ---- Panel drag ----

  pressPanel(panelId: PanelId, sourceStackId: string, at: PointerPoint): void {
    const press: PanelPress = {
      panelId,
      sourceStackId,
      x0: at.clientX,
      y0: at.clientY,
      started: false,
      bounds: null,
    };
    this.press = press;
    // Asked once per drag; moves before the answer use the page's own area.
    void this.env.fetchBounds().then(
      (bounds) => {
        if (this.press === press) press.bounds = bounds;
      },
      () => {},
    );
  }

  private outside(press: PanelPress, at: PointerPoint): boolean {
    if (press.bounds) return isOutsideWindowBounds(at.screenX, at.screenY, press.bounds);
    const { width, height } = this.env.viewport();
    return at.clientX < 0 || at.clientY < 0 || at.clientX > width || at.clientY > height;
  }

  movePanel(at: PointerPoint): void {
    const press = this.press;
    if (!press) return;
    if (!press.started) {
      const far =
        Math.abs(at.clientX - press.x0) >= DRAG_THRESHOLD_PX ||
        Math.abs(at.clientY - press.y0) >= DRAG_THRESHOLD_PX;
      if (!far) return;
      press.started = true;
    }
    const detachReady = this.outside(press, at);
    this.env.setCursor(detachReady ? "alias" : "grabbing");
    const hit = this.hitZone(at.clientX, at.clientY);
    const prev = this.state.drag;
    const overNodeId = hit?.id ?? null;
    const zone = hit?.zone ?? null;
    let hoverSince = prev?.hoverSince ?? this.env.now();
    if (!prev || prev.overNodeId !== overNodeId || prev.zone !== zone) {
      hoverSince = this.env.now();
      // A pointer held still must still light its zone.
      if (this.rerenderTimer !== null) this.env.clearTimer(this.rerenderTimer);
      this.rerenderTimer = this.env.setTimer(() => {
        this.rerenderTimer = null;
        this.set({});
      }, ZONE_RERENDER_MS);
    }
    this.set({
      drag: {
        panelId: press.panelId,
        sourceStackId: press.sourceStackId,
        pointerX: at.clientX,
        pointerY: at.clientY,
        overNodeId,
        zone,
        hoverSince,
        detachReady,
      },
    });
  }

  releasePanel(at: PointerPoint): void {
    const press = this.press;
    const drag = this.state.drag;
    this.endPanelDrag();
    if (!press?.started) return;
    const out = this.hooks.onPanelDraggedOut;
    if (this.outside(press, at)) {
      if (out) this.dragOut(press.panelId, at, out);
      return;
    }
    // Judged at the release: the hold is over by the time another window has been asked about.
    const zoneDrop =
      drag?.overNodeId && drag.zone && this.env.now() - drag.hoverSince >= ZONE_HOLD_MS
        ? { nodeId: drag.overNodeId, zone: drag.zone }
        : null;
    const dropHere = () => {
      if (!zoneDrop) return;
      this.pushHistory();
      this.setTree(insertAtZone(this.state.tree, zoneDrop.nodeId, zoneDrop.zone, press.panelId));
    };
    const onTop = this.hooks.otherWindowOnTop;
    if (!out || !onTop) {
      dropHere();
      return;
    }
    const point = { screenX: at.screenX, screenY: at.screenY };
    void onTop(point)
      .catch(() => false)
      .then((other) => (other ? this.dragOut(press.panelId, at, out) : dropHere()));
  }

  private dragOut(
    panelId: PanelId,
    at: PointerPoint,
    out: NonNullable<DockHooks["onPanelDraggedOut"]>,
  ): void {
    this.pushHistory();
    // The base ladder and chart stay; the host opens a copy of them.
    if (panelId !== "ladder" && panelId !== "chart") {
      this.setTree(removePanel(this.state.tree, panelId));
    }
    out(panelId, { screenX: at.screenX, screenY: at.screenY });
  }

  cancelPanel(): void {
    this.endPanelDrag();
  }

  private endPanelDrag(): void {
    const had = this.press?.started ?? false;
    this.press = null;
    if (this.rerenderTimer !== null) this.env.clearTimer(this.rerenderTimer);
    this.rerenderTimer = null;
    if (had) this.env.setCursor(null);
    if (this.state.drag) this.set({ drag: null });
  }

  /** Whether the drop zone of a drag is lit: at once for a placement, after a rest for a drag. */
  zoneLit(drag: DragInfo): boolean {
    return this.env.now() - drag.hoverSince >= ZONE_HOLD_MS;
  }

  // ---- Placement ----

  beginPlacing(panelId: PanelId): void {
    this.press = null;
    if (isEmptyTree(this.state.tree)) {
      this.pushHistory();
      this.setTree(addPanelHome(this.state.tree, panelId), { placing: null, drag: null });
      this.flash(panelId);
      return;
    }
    this.set({ placing: { label: panelId, panelId, build: null }, drag: null });
  }

  beginPlacingTree(label: string, build: () => DockNode): void {
    this.press = null;
    if (isEmptyTree(this.state.tree)) {
      this.pushHistory();
      this.setTree(build(), { placing: null, drag: null });
      return;
    }
    this.set({ placing: { label, panelId: null, build }, drag: null });
  }

  placingMove(x: number, y: number): void {
    const placing = this.state.placing;
    if (!placing) return;
    const hit = this.hitZone(x, y);
    this.set({
      drag: {
        panelId: placing.label,
        sourceStackId: "",
        pointerX: x,
        pointerY: y,
        overNodeId: hit?.id ?? null,
        zone: hit?.zone ?? null,
        hoverSince: 0,
        detachReady: false,
      },
    });
  }

  placingCommit(x: number, y: number): void {
    const placing = this.state.placing;
    if (!placing) return;
    const hit = this.hitZone(x, y);
    if (!hit) {
      this.cancelPlacing();
      return;
    }
    this.pushHistory();
    if (placing.build) {
      const zone = hit.zone === "center" ? "right" : hit.zone;
      this.setTree(insertTreeAtZone(this.state.tree, hit.id, zone, placing.build()), {
        placing: null,
        drag: null,
      });
      return;
    }
    const panelId = placing.panelId ?? placing.label;
    this.setTree(insertAtZone(this.state.tree, hit.id, hit.zone, panelId), {
      placing: null,
      drag: null,
    });
    this.flash(panelId);
  }

  cancelPlacing(): void {
    if (this.state.placing || this.state.drag) this.set({ placing: null, drag: null });
  }

  // ---- Link thread ----

  pressLink(at: PointerPoint, stackId: string, panelId: PanelId): void {
    this.linkPress = { panelId, stackId, x0: at.clientX, y0: at.clientY, started: false };
  }

  moveLink(at: LinkPoint): void {
    const press = this.linkPress;
    if (!press) return;
    if (!press.started) {
      const far =
        Math.abs(at.clientX - press.x0) >= DRAG_THRESHOLD_PX ||
        Math.abs(at.clientY - press.y0) >= DRAG_THRESHOLD_PX;
      if (!far) return;
      press.started = true;
      this.linkSource = press.stackId;
      this.hooks.panelLink?.onLinkDragStart(press.panelId);
    }
    this.env.setCursor("alias");
    this.set({ thread: { x0: press.x0, y0: press.y0, x: at.clientX, y: at.clientY } });
    this.hooks.panelLink?.onLinkDragMove(at);
  }

  /** The release is always reported: the host decides which window lies under it. */
  releaseLink(at: LinkPoint): void {
    const press = this.linkPress;
    if (press?.started) {
      this.hooks.panelLink?.onLinkDragEnd(at, press.panelId);
      this.hooks.panelLink?.onLinkDragStop();
    }
    this.endLink();
  }

  cancelLink(): void {
    if (this.linkPress?.started) this.hooks.panelLink?.onLinkDragStop();
    this.endLink();
  }

  private endLink(): void {
    const had = this.linkPress?.started ?? false;
    this.linkPress = null;
    this.linkSource = null;
    if (had) this.env.setCursor(null);
    this.set({ thread: null, linkHoverStack: null, linkMarkedStacks: new Set() });
  }

  /** Outlines the stack under a point as the link target; never the gesture's own source. */
  linkHover(x: number, y: number): void {
    const hit = this.stackAt(x, y);
    const id = hit && hit.id !== this.linkSource ? hit.id : null;
    if (id !== this.state.linkHoverStack) this.set({ linkHoverStack: id });
  }

  linkHoverClear(): void {
    if (this.state.linkHoverStack !== null) this.set({ linkHoverStack: null });
  }

  /** Keeps the stack under a point outlined until the gesture ends: it joined the group. */
  linkMark(x: number, y: number): void {
    const hit = this.stackAt(x, y);
    if (!hit || hit.id === this.linkSource || this.state.linkMarkedStacks.has(hit.id)) return;
    this.set({ linkMarkedStacks: new Set([...this.state.linkMarkedStacks, hit.id]) });
  }

  linkMarksClear(): void {
    if (this.state.linkMarkedStacks.size > 0) this.set({ linkMarkedStacks: new Set() });
  }

  // ---- Divider drags ----

  resizeStart(ctrlKey: boolean, at: Boundary & { position: number }): void {
    this.pushHistory();
    this.redirect = null;
    this.pending = ctrlKey ? null : { ...at };
    this.set({ resizing: { splitId: at.splitId, index: at.index } });
    const now = this.env.now();
    const quiet = this.hintShownAt === null || now - this.hintShownAt >= ALIGN_HINT_QUIET_MS;
    if (!ctrlKey && allPanels(this.state.tree).length > 2 && quiet) {
      this.hintShownAt = now;
      if (this.hintTimer !== null) this.env.clearTimer(this.hintTimer);
      this.set({ alignHint: true });
      this.hintTimer = this.env.setTimer(() => {
        this.hintTimer = null;
        this.set({ alignHint: false });
      }, ALIGN_HINT_MS);
    }
  }

  /** One move of the divider pressed: `deltaPx` since the previous move along the axis of a split
   *  `axisPx` long. */
  resize(splitId: string, index: number, deltaPx: number, axisPx: number, ctrlKey: boolean): void {
    const pending = this.pending;
    if (pending && pending.splitId === splitId && pending.index === index) {
      this.pending = null;
      const local = localizeBoundary(this.state.tree, splitId, index, pending.position);
      this.redirect = {
        fromSplitId: splitId,
        fromIndex: index,
        splitId: local.splitId,
        index: local.index,
        scale: local.scale,
      };
      if (local.tree !== this.state.tree) {
        this.setTree(local.tree, { resizing: { splitId: local.splitId, index: local.index } });
      }
    }
    let sid = splitId;
    let idx = index;
    let length = axisPx;
    const r = this.redirect;
    if (r && r.fromSplitId === splitId && r.fromIndex === index) {
      sid = r.splitId;
      idx = r.index;
      length = axisPx * r.scale;
    }
    const split = findNode(this.state.tree, sid);
    if (split?.type !== "split" || !(length > 0)) return;
    const a = split.children[idx];
    const b = split.children[idx + 1];
    if (!a || !b) return;
    const ma = computeMinSize(a, minOf);
    const mb = computeMinSize(b, minOf);
    const minPx = split.orientation === "row" ? Math.max(ma.w, mb.w) : Math.max(ma.h, mb.h);
    const clamp = Math.max(0.03, minPx / length);
    const delta = deltaPx / length;
    if (ctrlKey) {
      if (this.state.alignHint) this.set({ alignHint: false });
      this.setTree(resizeSplitAligned(this.state.tree, sid, idx, delta, clamp));
    } else {
      this.setTree(resizeSplitSnapped(this.state.tree, sid, idx, delta, clamp, 7 / length));
    }
  }

  resizeEnd(): void {
    this.pending = null;
    this.redirect = null;
    if (this.state.resizing) this.set({ resizing: null });
  }

  /** Stops every timer; the controller of an unmounted dock. */
  dispose(): void {
    for (const t of [this.rerenderTimer, this.flashTimer, this.hintTimer]) {
      if (t !== null) this.env.clearTimer(t);
    }
    this.rerenderTimer = this.flashTimer = this.hintTimer = null;
  }
}
