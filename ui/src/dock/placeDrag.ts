// Menu items pressed and dragged: over one of the program's windows the item is placed at the
// drop zone under the pointer, over the desktop a new dock window opens at the release point,
// previewed by the placement ghost. A press released without travel is a plain click. Only the
// rules live here; the dock hands in the window system and its own placing hooks.

import type { PhysicalRect } from "../services/secondaryWindows";
import { buildTemplateTree, isScenarioId } from "../terminal/layout/scenarios";
import type { PlaceItem } from "../terminal/windowMessages";
import { isOutsideWindowBounds, type WindowBoundsCss } from "../terminal/layout/panelRegistry";
import {
  allPanels,
  buildDefaultInstanceTree,
  makeInstancePanelId,
  panelKind,
  type DockNode,
  type PanelId,
} from "../terminal/layout/tree";

export interface Monitor {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Logical pixels of the window a dropped item opens in. */
export function dropSizeFor(item: PlaceItem): { width: number; height: number } {
  if ("panelId" in item) return { width: 480, height: 420 };
  return "template" in item.seed ? { width: 1280, height: 860 } : { width: 960, height: 700 };
}

/** Travel under 4 px on both axes is still a click. */
export function startsDrag(start: { x: number; y: number }, at: { x: number; y: number }): boolean {
  return Math.abs(at.x - start.x) >= 4 || Math.abs(at.y - start.y) >= 4;
}

/** The physical rectangle of a window of `size` opened at a CSS screen point: centred on the
 *  point horizontally, its top 24 px above it, kept inside the monitor holding the point (the
 *  first monitor when none does). */
export function clampRectSync(
  screen: { x: number; y: number },
  size: { width: number; height: number },
  sf: number,
  monitors: readonly Monitor[],
): PhysicalRect {
  const px = screen.x * sf;
  const py = screen.y * sf;
  let width = Math.round(size.width * sf);
  let height = Math.round(size.height * sf);
  let x = Math.round(px - width / 2);
  let y = Math.round(py - 24 * sf);
  const m =
    monitors.find((s) => px >= s.x && px <= s.x + s.width && py >= s.y && py <= s.y + s.height) ??
    monitors[0];
  if (m) {
    width = Math.min(width, m.width);
    height = Math.min(height, m.height);
    x = Math.min(Math.max(x, m.x), m.x + m.width - width);
    y = Math.min(Math.max(y, m.y), m.y + m.height - height);
  }
  return { x, y, width, height };
}

/** A monitor as the shell reports it, or null for anything else. */
export function parseMonitor(v: unknown): Monitor | null {
  const o = v as {
    position?: { x?: unknown; y?: unknown };
    size?: { width?: unknown; height?: unknown };
  };
  const vals = [o?.position?.x, o?.position?.y, o?.size?.width, o?.size?.height];
  if (!vals.every((n) => typeof n === "number" && Number.isFinite(n))) return null;
  const [x, y, width, height] = vals as number[];
  return { x: x as number, y: y as number, width: width as number, height: height as number };
}

export interface PlaceDock {
  beginPlacing: (panelId: PanelId) => void;
  beginPlacingTree: (label: string, build: () => DockNode) => void;
  placingMove: (x: number, y: number) => void;
  placingCommit: (x: number, y: number) => void;
  cancelPlacing: () => void;
}

export interface PlaceDragOps {
  label: string;
  dock: () => PlaceDock | null;
  tree: () => DockNode | null;
  activeSymbol: () => string | null;
  send: (name: string, payload: unknown) => void;
  watch: (running: boolean) => void;
  /** Read once per drag: the window's outer frame in CSS pixels, its scale and the monitors. */
  readBounds: () => Promise<WindowBoundsCss | null>;
  readScale: () => Promise<number>;
  readMonitors: () => Promise<Monitor[]>;
  /** This page's size, for a drag before the bounds arrive. */
  pageSize: () => { width: number; height: number };
  setCursor: (cursor: string | null) => void;
  windowLabelAt: (x: number, y: number, except: string, sf: number) => Promise<string | null>;
  ghost: { show: (rect: PhysicalRect) => void; hide: () => void };
  openPanelAt: (panelId: PanelId, symbol: string, rect: PhysicalRect) => void;
  openTreeAt: (seed: TreeSeed, rect: PhysicalRect) => void;
  /** Page point of a desktop point in physical pixels, null outside this window. */
  toLocal: (x: number, y: number) => { lx: number; ly: number } | null;
  trackerStart: () => void;
  trackerStop: () => void;
  readLocal: (x: number, y: number) => Promise<{ lx: number; ly: number } | null>;
}

export type TreeSeed = { kind: "full" } | { template: string };

export interface PointerAt {
  clientX: number;
  clientY: number;
  screenX: number;
  screenY: number;
}

/** The tree an arrangement item becomes in the window that inserts it, at that moment. */
export function buildSeedTree(seed: TreeSeed, active: string | null): DockNode {
  const template =
    "template" in seed && isScenarioId(seed.template) ? buildTemplateTree(seed.template) : null;
  return template ?? buildDefaultInstanceTree(active ?? "");
}

/** The panel a menu id places: a fresh instance where the base panel is present already (placing
 *  it again would only move it), always for the on-chain coin panel. */
export function panelForMenu(
  menuId: string,
  tree: DockNode | null,
  active: string | null,
): PanelId {
  if (menuId === "onchain") return makeInstancePanelId("onchain", "");
  const kind = panelKind(menuId);
  if (kind && tree && allPanels(tree).includes(menuId))
    return makeInstancePanelId(kind, active ?? "");
  return menuId;
}

interface Drag {
  item: PlaceItem;
  click: () => void;
  start: { x: number; y: number };
  started: boolean;
  bounds: WindowBoundsCss | null;
  sf: number;
  monitors: Monitor[] | null;
  lastOver: string | null | undefined;
  /** The pointer's last point once the drag has started. */
  last: PointerAt | null;
}

export class PlaceDrag {
  private drag: Drag | null = null;
  private remote: PlaceItem | null = null;
  private entered = false;

  constructor(private readonly ops: PlaceDragOps) {}

  // ---- In the dragging window ----

  /** `click` is what a release without travel does. */
  start(item: PlaceItem, at: PointerAt, click: () => void): void {
    const drag: Drag = {
      item,
      click,
      start: { x: at.clientX, y: at.clientY },
      started: false,
      bounds: null,
      sf: 1,
      monitors: null,
      lastOver: undefined,
      last: null,
    };
    this.drag = drag;
    // A pointer that has come to rest before these reads land sends no further move: the point
    // it rests at is judged again once each lands.
    const landed = () => {
      if (this.drag === drag) this.follow(drag);
    };
    void this.ops.readBounds().then((b) => {
      drag.bounds = b;
      landed();
    });
    void this.ops.readScale().then((sf) => {
      drag.sf = sf;
      landed();
    });
    void this.ops
      .readMonitors()
      .catch(() => [])
      .then((m) => {
        drag.monitors = m;
        landed();
      });
  }

  get dragging(): boolean {
    return this.drag !== null;
  }

  private outside(d: Drag, at: PointerAt): boolean {
    if (d.bounds) return isOutsideWindowBounds(at.screenX, at.screenY, d.bounds);
    const page = this.ops.pageSize();
    return at.clientX < 0 || at.clientY < 0 || at.clientX > page.width || at.clientY > page.height;
  }

  move(at: PointerAt): void {
    const d = this.drag;
    if (!d) return;
    if (!d.started) {
      if (!startsDrag(d.start, { x: at.clientX, y: at.clientY })) return;
      d.started = true;
      this.ops.send("panelPlacement", d.item);
      this.ops.watch(true);
      const dock = this.ops.dock();
      if ("panelId" in d.item) dock?.beginPlacing(d.item.panelId);
      else {
        const seed = d.item.seed;
        dock?.beginPlacingTree(d.item.label, () => buildSeedTree(seed, this.ops.activeSymbol()));
      }
    }
    d.last = at;
    this.follow(d);
  }

  /** The cursor, the drop zone and the ghost for the pointer's last point. */
  private follow(d: Drag): void {
    const at = d.last;
    if (!at) return;
    const outside = this.outside(d, at);
    this.ops.setCursor(outside ? "copy" : "crosshair");
    if (!outside) {
      this.ops.dock()?.placingMove(at.clientX, at.clientY);
      this.ops.ghost.hide();
      return;
    }
    // Over another of the program's windows its own overlay shows where the item goes.
    const overOther =
      d.lastOver !== undefined && d.lastOver !== null && d.lastOver !== this.ops.label;
    if (overOther || d.monitors === null) {
      this.ops.ghost.hide();
      return;
    }
    this.ops.ghost.show(
      clampRectSync({ x: at.screenX, y: at.screenY }, dropSizeFor(d.item), d.sf, d.monitors),
    );
  }

  async release(at: PointerAt): Promise<void> {
    const d = this.drag;
    if (!d) return;
    this.finish(d);
    const dock = this.ops.dock();
    if (!d.started) {
      dock?.cancelPlacing();
      d.click();
      return;
    }
    const outside = this.outside(d, at);
    const other = await this.ops.windowLabelAt(at.screenX, at.screenY, this.ops.label, d.sf);
    if (other !== null) {
      dock?.cancelPlacing();
      // Before the end of the drag goes out, so the receiver still holds the item.
      this.ops.send("panelPlacementCommit", {
        to: other,
        screenX: at.screenX,
        screenY: at.screenY,
        sf: d.sf,
      });
    } else if (!outside) {
      dock?.placingCommit(at.clientX, at.clientY);
    } else {
      dock?.cancelPlacing();
      const rect = clampRectSync(
        { x: at.screenX, y: at.screenY },
        dropSizeFor(d.item),
        d.sf,
        d.monitors ?? [],
      );
      if ("panelId" in d.item)
        this.ops.openPanelAt(d.item.panelId, this.ops.activeSymbol() ?? "", rect);
      else this.ops.openTreeAt(d.item.seed, rect);
    }
    this.ops.send("panelPlacement", null);
  }

  cancel(): void {
    const d = this.drag;
    if (!d) return;
    this.finish(d);
    if (d.started) this.ops.send("panelPlacement", null);
    this.ops.dock()?.cancelPlacing();
  }

  /** Listeners are the hook's; here the cursor, the ghost and the watch go back. */
  private finish(d: Drag): void {
    this.drag = null;
    this.ops.setCursor(null);
    this.ops.ghost.hide();
    if (d.started) this.ops.watch(false);
  }

  // ---- Every window: the cursor watch and the bus ----

  onCursorMove(x: number, y: number, over: string | null): void {
    const d = this.drag;
    if (d && d.lastOver !== over) {
      d.lastOver = over;
      // The window under a resting pointer decides between the ghost and that window's own cue.
      this.follow(d);
    }
    const item = this.remote;
    if (!item) return;
    const local = over === this.ops.label ? this.ops.toLocal(x, y) : null;
    const dock = this.ops.dock();
    if (!local) {
      if (this.entered) dock?.cancelPlacing();
      this.entered = false;
      return;
    }
    if (!this.entered) this.onCursorEnter(item);
    dock?.placingMove(local.lx, local.ly);
  }

  private onCursorEnter(item: PlaceItem): void {
    this.entered = true;
    const dock = this.ops.dock();
    if ("panelId" in item) dock?.beginPlacing(item.panelId);
    else {
      const seed = item.seed;
      dock?.beginPlacingTree(item.label, () => buildSeedTree(seed, this.ops.activeSymbol()));
    }
  }

  onRemoteItem(item: PlaceItem | null, own: boolean): void {
    if (own) return;
    if (item === null) {
      if (this.remote !== null) this.ops.trackerStop();
      if (this.entered) this.ops.dock()?.cancelPlacing();
      this.entered = false;
      this.remote = null;
      return;
    }
    if (this.remote === null) this.ops.trackerStart();
    this.remote = item;
  }

  async onCommit(m: { to: string; screenX: number; screenY: number; sf?: number }): Promise<void> {
    const item = this.remote;
    if (m.to !== this.ops.label || item === null) return;
    const sf = m.sf ?? 1;
    const local = await this.ops.readLocal(m.screenX * sf, m.screenY * sf);
    // A window that cannot read its bounds drops the commit.
    if (!local) return;
    // A fast drag can end before this window's bounds were known to the follower: the item is
    // taken up at the commit's point then.
    if (!this.entered) this.onCursorEnter(item);
    this.ops.dock()?.placingMove(local.lx, local.ly);
    this.ops.dock()?.placingCommit(local.lx, local.ly);
    this.entered = false;
  }
}
