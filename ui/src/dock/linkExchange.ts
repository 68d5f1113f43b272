// Panel links across windows: the link handle's gesture run over every program window, panels
// joined to the source's group, and coin changes pushed to partners. A coin received from the
// group is recorded as seen before it lands, so it never goes back; an endpoint pushes at most
// four coins a second, so two windows can never feed each other a storm.

import type { WindowBounds } from "../terminal/globalCursor";
import { toLocalPoint } from "../terminal/globalCursor";
import { endpointWindow, type LinkDrop, type LinkSweep } from "../terminal/windowMessages";
import type { LinkPoint, PanelLinkHandlers } from "./manager";
import {
  endpointOf,
  isLinked,
  linkEndpoints,
  partnersOf,
  unlinkEndpoint,
  type Endpoint,
} from "./links";
import {
  allPanels,
  parseInstancePanelId,
  renamePairSymbol,
  type DockNode,
  type PanelId,
} from "../terminal/layout/tree";

export const LINK_PUSHES_PER_SEC = 4;
export const LINK_APPLY_GRACE_MS = 2000;

export interface LinkDockView {
  linkHover: (x: number, y: number) => void;
  linkHoverClear: () => void;
  linkMark: (x: number, y: number) => void;
  linkMarksClear: () => void;
  panelAt: (x: number, y: number) => PanelId | null;
}

export interface LinkExchangeOps {
  label: string;
  now: () => number;
  send: (name: string, payload: unknown) => void;
  watch: (running: boolean) => void;
  dock: () => LinkDockView | null;
  tree: () => DockNode | null;
  applyTree: (tree: DockNode) => void;
  selectSymbol: (symbol: string) => void;
  activeSymbol: () => string | null;
  windowLabelAt: (screenX: number, screenY: number, except: string) => Promise<string | null>;
  scaleFactor: () => Promise<number>;
  readBounds: () => Promise<WindowBounds | null>;
  tracker: {
    start(): void;
    stop(): void;
    toLocal(x: number, y: number): { lx: number; ly: number } | null;
  };
}

/** What each endpoint of a window shows: the window endpoint its active symbol, each instance
 *  endpoint its instance's symbol; empty symbols count as nothing shown. */
export function endpointSymbols(
  label: string,
  tree: DockNode | null,
  active: string | null,
): Map<Endpoint, string> {
  const out = new Map<Endpoint, string>();
  if (active) out.set(`${label}|win`, active);
  if (!tree) return out;
  for (const id of allPanels(tree)) {
    const inst = parseInstancePanelId(id);
    const endpoint = inst ? endpointOf(label, id) : null;
    if (inst && endpoint && inst.symbol !== "" && !out.has(endpoint))
      out.set(endpoint, inst.symbol);
  }
  return out;
}

interface Source {
  endpoint: Endpoint;
  symbol: string;
}

export class LinkExchange {
  private readonly seen = new Map<Endpoint, string>();
  private readonly inFlight = new Map<Endpoint, { symbol: string; at: number }>();
  private readonly pushes = new Map<Endpoint, { start: number; count: number }>();
  private requested: DockNode | null = null;

  private dragging = false;
  private source: Source | null = null;
  private sweep = false;
  private lastOver: string | null | undefined = undefined;

  private remoteDragger: string | null = null;
  private remoteSweep: { dragger: string; from: Endpoint; symbol: string } | null = null;

  constructor(private readonly ops: LinkExchangeOps) {}

  // ---- Coins of this window's endpoints ----

  private current(): Map<Endpoint, string> {
    return endpointSymbols(this.ops.label, this.ops.tree(), this.ops.activeSymbol());
  }

  /** The dock reported the tree it now shows: a rename asked for has landed or been replaced. */
  treeReported(): void {
    this.requested = null;
  }

  applyEndpointSymbol(endpoint: Endpoint, symbol: string): void {
    this.seen.set(endpoint, symbol);
    this.inFlight.set(endpoint, { symbol, at: this.ops.now() });
    if (endpoint === `${this.ops.label}|win`) {
      this.ops.selectSymbol(symbol);
      return;
    }
    const base = this.requested ?? this.ops.tree();
    if (!base) return;
    const tag = endpoint.slice(endpoint.lastIndexOf("|") + 1);
    const renamed = renamePairSymbol(base, tag, symbol);
    if (renamed === base) return;
    // Several renames in one tick build on each other instead of each undoing the one before.
    this.requested = renamed;
    this.ops.applyTree(renamed);
  }

  /** Runs on every change of this window's tree or symbol. */
  pushChanges(): void {
    const now = this.ops.now();
    for (const [endpoint, symbol] of this.current()) {
      const flight = this.inFlight.get(endpoint);
      if (flight) {
        if (flight.symbol === symbol) {
          this.inFlight.delete(endpoint);
          this.seen.set(endpoint, symbol);
          continue;
        }
        if (now - flight.at < LINK_APPLY_GRACE_MS) continue;
        this.inFlight.delete(endpoint);
      }
      const before = this.seen.get(endpoint);
      this.seen.set(endpoint, symbol);
      // A first sighting is only recorded: opening a window must not overwrite its partners.
      if (before === undefined || before === symbol) continue;
      const counter = this.pushes.get(endpoint);
      if (counter && now - counter.start < 1000) {
        counter.count += 1;
        if (counter.count > LINK_PUSHES_PER_SEC) {
          console.warn("[link] push storm on", endpoint, "- dropped", symbol);
          continue;
        }
      } else this.pushes.set(endpoint, { start: now, count: 1 });
      for (const partner of partnersOf(endpoint)) {
        this.ops.send("link:setSymbol", { to: partner, symbol });
      }
    }
  }

  onSetSymbol(to: Endpoint, symbol: string): void {
    if (endpointWindow(to) === this.ops.label && this.hasEndpoint(to)) {
      this.applyEndpointSymbol(to, symbol);
    }
  }

  // An endpoint of this window whose panels are in its tree (an instance still picking its coin
  // has no symbol yet, but is an endpoint all the same).
  private hasEndpoint(endpoint: Endpoint): boolean {
    if (endpoint === `${this.ops.label}|win`) return true;
    const tree = this.ops.tree();
    return (
      tree !== null && allPanels(tree).some((id) => endpointOf(this.ops.label, id) === endpoint)
    );
  }

  // ---- Joining ----

  connectToPanel(target: PanelId, from: Endpoint, symbol: string): boolean {
    const endpoint = endpointOf(this.ops.label, target);
    if (!endpoint || endpoint === from || partnersOf(from).includes(endpoint)) return false;
    if (symbol !== "") this.applyEndpointSymbol(endpoint, symbol);
    linkEndpoints(from, endpoint);
    return true;
  }

  sweepAt(x: number, y: number, from: Endpoint, symbol: string): void {
    const dock = this.ops.dock();
    const panel = dock?.panelAt(x, y) ?? null;
    if (panel === null || endpointOf(this.ops.label, panel) === null) return;
    this.connectToPanel(panel, from, symbol);
    dock?.linkMark(x, y);
  }

  // ---- The gesture in the dragging window ----

  readonly handlers: PanelLinkHandlers = {
    isLinked: (panel) => {
      const endpoint = endpointOf(this.ops.label, panel);
      return endpoint !== null && isLinked(endpoint);
    },
    onUnlink: (panel) => {
      const endpoint = endpointOf(this.ops.label, panel);
      if (endpoint) unlinkEndpoint(endpoint);
    },
    onLinkDragStart: (panel) => {
      const endpoint = endpointOf(this.ops.label, panel);
      this.source = endpoint ? { endpoint, symbol: this.current().get(endpoint) ?? "" } : null;
      this.sweep = false;
      this.dragging = true;
      this.lastOver = undefined;
      this.ops.send("windowLinkDrag", this.ops.label);
      this.ops.watch(true);
    },
    onLinkDragMove: (at) => this.dragMove(at),
    onLinkDragEnd: (at) => void this.dragEnd(at),
    onLinkDragStop: () => this.dragStop(),
  };

  private dragMove(at: LinkPoint): void {
    const sweep = at.shiftKey && this.source !== null;
    if (sweep !== this.sweep) {
      this.sweep = sweep;
      this.ops.send("link:sweep", {
        dragger: this.ops.label,
        from: this.source?.endpoint ?? "",
        symbol: this.source?.symbol ?? "",
        shift: sweep,
      } satisfies LinkSweep);
    }
    const dock = this.ops.dock();
    if (this.lastOver === undefined || this.lastOver === this.ops.label) {
      dock?.linkHover(at.clientX, at.clientY);
      if (this.sweep && this.source) {
        this.sweepAt(at.clientX, at.clientY, this.source.endpoint, this.source.symbol);
      }
    } else dock?.linkHoverClear();
  }

  private async dragEnd(at: LinkPoint): Promise<void> {
    const source = this.source;
    if (!source) return;
    const overAtRelease = this.lastOver;
    // The coin the source shows at release, which may have changed since the press.
    const symbol = this.current().get(source.endpoint) ?? source.symbol;
    const target = await this.ops.windowLabelAt(at.screenX, at.screenY, this.ops.label);
    if (target !== null) {
      this.ops.send("link:drop", {
        to: target,
        from: source.endpoint,
        symbol,
        screenX: at.screenX,
        screenY: at.screenY,
        // Points travel in the sender's CSS pixels; its scale makes them desktop pixels anywhere.
        sf: await this.ops.scaleFactor(),
      });
      return;
    }
    if (overAtRelease !== undefined && overAtRelease !== this.ops.label) return;
    const panel = this.ops.dock()?.panelAt(at.clientX, at.clientY) ?? null;
    if (panel !== null) this.connectToPanel(panel, source.endpoint, symbol);
  }

  private dragStop(): void {
    if (!this.dragging) return;
    if (this.sweep) {
      this.ops.send("link:sweep", { dragger: this.ops.label, from: "", symbol: "", shift: false });
    }
    this.source = null;
    this.sweep = false;
    this.dragging = false;
    this.lastOver = undefined;
    this.ops.send("windowLinkDrag", null);
    this.ops.watch(false);
  }

  // ---- The other windows ----

  onWindowLinkDrag(dragger: string | null): void {
    if (dragger === this.remoteDragger) return;
    this.remoteDragger = dragger;
    if (dragger !== null) {
      this.ops.tracker.start();
      return;
    }
    this.ops.tracker.stop();
    this.remoteSweep = null;
    this.ops.dock()?.linkHoverClear();
    this.ops.dock()?.linkMarksClear();
  }

  onLinkSweep(m: LinkSweep): void {
    if (m.dragger === this.ops.label) return;
    this.remoteSweep =
      m.shift && m.from !== "" ? { dragger: m.dragger, from: m.from, symbol: m.symbol } : null;
  }

  onCursorMove(x: number, y: number, over: string | null): void {
    if (this.dragging) this.lastOver = over;
    if (this.remoteDragger === null) return;
    const dock = this.ops.dock();
    const local = over === this.ops.label ? this.ops.tracker.toLocal(x, y) : null;
    if (!local) {
      dock?.linkHoverClear();
      return;
    }
    dock?.linkHover(local.lx, local.ly);
    const sweep = this.remoteSweep;
    if (sweep && sweep.dragger === this.remoteDragger) {
      this.sweepAt(local.lx, local.ly, sweep.from, sweep.symbol);
    }
  }

  async onLinkDrop(m: LinkDrop): Promise<void> {
    if (m.to !== this.ops.label) return;
    const sf = m.sf ?? (await this.ops.scaleFactor());
    const local = toLocalPoint(await this.ops.readBounds(), m.screenX * sf, m.screenY * sf);
    if (!local) return;
    const panel = this.ops.dock()?.panelAt(local.lx, local.ly) ?? null;
    if (panel !== null) this.connectToPanel(panel, m.from, m.symbol);
  }
}
