// Coin placement across the program's windows. In the main window a coin picked from a list rides
// on the cursor until a click on a ladder or chart opens it there; the other windows follow the
// armed coin through the process-wide cursor watch, so the click may land in any of them. The
// arming window draws the badge and the pill; every window that follows shows the drop hint.
// Nothing here touches the page directly: the dock hands in how to find a panel at a point and
// how to open a coin in it.

import type { SymbolPlacement } from "../terminal/windowMessages";
import { isPlacementTarget, openCoin } from "./coinOpen";
import type { DockNode, PanelId } from "../terminal/layout/tree";

export const SYMBOL_PLACEMENT = "symbolPlacement";

export interface PlacementTracker {
  start(): void;
  stop(): void;
  toLocal(x: number, y: number): { lx: number; ly: number } | null;
}

export interface CoinPlacementOps {
  label: string;
  tree: () => DockNode | null;
  openSymbolInPanel: (id: PanelId, symbol: string, price?: number) => void;
  send: (name: string, payload: unknown) => void;
  /** The cursor watch for this gesture: on while a placement of this window is armed. */
  watch: (running: boolean) => void;
  /** The panel under a page point, the topmost one, or null. */
  panelAt: (lx: number, ly: number) => PanelId | null;
  tracker: PlacementTracker;
}

export interface PlacementView {
  /** The coin armed by this window. */
  placing: SymbolPlacement | null;
  /** Another window's armed coin that this window follows. */
  mirroring: SymbolPlacement | null;
  hint: PanelId | null;
}

const isProgramWindow = (label: string) => label === "main" || label.startsWith("dock-");

export class CoinPlacement {
  private placing: SymbolPlacement | null = null;
  private remote: SymbolPlacement | null = null;
  private hint: PanelId | null = null;
  private following = false;
  private lastOver: string | null = null;
  private view: PlacementView = { placing: null, mirroring: null, hint: null };
  private readonly listeners = new Set<() => void>();

  constructor(private readonly ops: CoinPlacementOps) {}

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getView = (): PlacementView => this.view;

  /** Arms a coin, or opens it in a pop-out when this window has nothing to place it into. */
  begin(symbol: string, price?: number): void {
    openCoin(
      {
        tree: this.ops.tree,
        arm: () => {
          this.placing = price === undefined ? { symbol } : { symbol, price };
          this.hint = null;
          this.ops.send(SYMBOL_PLACEMENT, this.placing);
          this.ops.watch(true);
          this.changed();
        },
      },
      symbol,
      price,
    );
  }

  /** Ends this window's placement (Escape, a click, the dock going away). */
  end(): void {
    if (!this.placing) return;
    this.placing = null;
    // Our own null comes back over the bus too; forgetting the echo of our own coin now keeps
    // this window from following it in between.
    this.remote = null;
    this.hint = null;
    this.ops.send(SYMBOL_PLACEMENT, null);
    this.ops.watch(false);
    this.changed();
  }

  /** The pointer over a panel of this page while armed, or over nothing (null). */
  hover(id: PanelId | null): void {
    if (!this.placing && !this.following) return;
    this.setHint(id !== null && isPlacementTarget(id) ? id : null);
  }

  /** A press on a panel of this page. True when placement took it, so the panel must not see
   *  it: the coin opens there when it is a target, and the placement ends. A following window
   *  acts on the press as on the cursor watch's click (a quick click can fall between two of the
   *  watch's samples); whichever comes first ends the placement, so nothing opens twice. */
  press(id: PanelId): boolean {
    if (this.placing) {
      const { symbol, price } = this.placing;
      if (isPlacementTarget(id)) this.ops.openSymbolInPanel(id, symbol, price);
      this.end();
      return true;
    }
    if (!this.following) return false;
    this.completeRemote(isPlacementTarget(id) ? id : null);
    return true;
  }

  /** A `symbolPlacement` heard on the bus, this window's own included. */
  onRemote(placement: SymbolPlacement | null): void {
    this.remote = placement;
    // The end of the placement from the window under the pointer: the click there took it (the
    // watch may miss a quick click between two samples). A window starting up elsewhere never
    // ends it.
    if (placement === null && this.placing && this.isOtherWindow(this.lastOver)) {
      this.end();
      return;
    }
    this.changed();
  }

  private isOtherWindow(over: string | null): boolean {
    return over !== null && over !== this.ops.label && isProgramWindow(over);
  }

  onCursorMove(x: number, y: number, over: string | null): void {
    this.lastOver = over;
    if (!this.following) return;
    this.setHint(over === this.ops.label ? this.targetAt(x, y) : null);
  }

  onCursorClick(x: number, y: number, over: string | null): void {
    if (this.placing) {
      // The click that completed or ended it in another of the program's windows; a click on
      // the desktop or another program leaves it armed.
      if (this.isOtherWindow(over)) this.end();
      return;
    }
    if (!this.following || over !== this.ops.label) return;
    this.completeRemote(this.targetAt(x, y));
  }

  // A click in this window ends the remote placement in every window that follows it.
  private completeRemote(target: PanelId | null): void {
    if (!this.remote) return;
    const { symbol, price } = this.remote;
    if (target !== null) this.ops.openSymbolInPanel(target, symbol, price);
    this.remote = null;
    this.hint = null;
    this.ops.send(SYMBOL_PLACEMENT, null);
    this.changed();
  }

  /** The dock going away: its own coin ends and nothing is followed any more. */
  dispose(): void {
    this.end();
    this.onRemote(null);
  }

  private targetAt(x: number, y: number): PanelId | null {
    const local = this.ops.tracker.toLocal(x, y);
    if (!local) return null;
    const id = this.ops.panelAt(local.lx, local.ly);
    return id !== null && isPlacementTarget(id) ? id : null;
  }

  private setHint(id: PanelId | null): void {
    if (this.hint === id) return;
    this.hint = id;
    this.changed();
  }

  private changed(): void {
    const follow = this.placing === null && this.remote !== null;
    if (follow !== this.following) {
      this.following = follow;
      if (follow) this.ops.tracker.start();
      else {
        this.ops.tracker.stop();
        this.hint = null;
      }
    }
    this.view = {
      placing: this.placing,
      mirroring: follow ? this.remote : null,
      hint: this.hint,
    };
    for (const fn of [...this.listeners]) fn();
  }
}
