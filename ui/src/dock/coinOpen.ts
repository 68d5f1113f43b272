// A coin opened from a list (the palette, the positions, a radar wall, the screener). In the main
// window it needs a ladder or a chart to show in: a tree without one (only a radar and a screener,
// say) opens the coin in a ladder-and-chart pop-out of its own, at the price when one came with
// it; otherwise the coin is armed for placement (coinPlacement.ts). A dock window takes it at once.

import { requestLadderFocus } from "../services/ladderBus";
import { getLayoutSettings } from "../terminal/layout/layoutSettings";
import { openSymbolPairWindow } from "../services/secondaryWindows";
import {
  allPanels,
  insertPairAtZone,
  makeInstancePanelId,
  parseInstancePanelId,
  renamePairSymbol,
  type DockNode,
  type PanelId,
} from "../terminal/layout/tree";

/** The base ladder and chart follow the window's coin; an instance of any kind takes its own. */
export function isPlacementTarget(id: PanelId): boolean {
  return id === "ladder" || id === "chart" || parseInstancePanelId(id) !== null;
}

export function hasPlacementTarget(tree: DockNode | null): boolean {
  return tree !== null && allPanels(tree).some(isPlacementTarget);
}

export interface CoinOpenOps {
  tree: () => DockNode | null;
  arm: (symbol: string, price?: number) => void;
}

export function openCoin(ops: CoinOpenOps, symbol: string, price?: number): void {
  if (hasPlacementTarget(ops.tree())) {
    ops.arm(symbol, price);
    return;
  }
  void openSymbolPairWindow(symbol, price, getLayoutSettings().scenario === "focus");
}

/** A dock window's answer to a coin from its positions: a new ladder-and-chart pair of the coin,
 *  each with a fresh tag, at the right edge (an empty window gets the pair as its whole tree).
 *  Every call adds a pair, even for a coin already open. */
export function withSymbolPair(tree: DockNode | null, symbol: string): DockNode {
  const ladder = makeInstancePanelId("ladder", symbol);
  const chart = makeInstancePanelId("chart", symbol);
  if (tree === null || allPanels(tree).length === 0) {
    return {
      type: "split",
      id: "root",
      orientation: "row",
      sizes: [0.5, 0.5],
      children: [
        { type: "stack", id: "ladderStack", panels: [ladder], active: ladder },
        { type: "stack", id: "chartStack", panels: [chart], active: chart },
      ],
    };
  }
  return insertPairAtZone(tree, tree.id, "right", ladder, chart);
}

/** The lists of a window a coin is picked from; a radar wall's row brings the wall's price. */
export type CoinList = "palette" | "positions" | "radar" | "watchlist" | "onchain-market";

export interface ListedCoinOps {
  /** Arms the coin for placement, or opens it in a pop-out (`CoinPlacement.begin`). */
  place: (symbol: string, price?: number) => void;
  /** A new ladder-and-chart pair of the coin beside what the window shows. */
  openPair: (symbol: string) => void;
  /** Makes the coin the window's own. */
  select: (symbol: string) => void;
}

/** Where a coin picked in a list goes. The main window arms every one for placement, the wall's
 *  price riding along so the ladder it lands in shows the wall. A dock window places nothing: a
 *  position's, a wall's or an on-chain page's coin comes up as a pair of its own beside the
 *  window's coin, while the palette and the screener, which browse coins, switch the window's. */
export function openListedCoin(
  main: boolean,
  list: CoinList,
  ops: ListedCoinOps,
  symbol: string,
  price?: number,
): void {
  if (main) ops.place(symbol, price);
  else if (list === "positions" || list === "radar" || list === "onchain-market") {
    ops.openPair(symbol);
  } else ops.select(symbol);
}

/** How long a panel that takes a coin needs before its ladder can scroll: a renamed instance
 *  mounts afresh, a base panel only follows the window's coin. */
export const LADDER_FOCUS_DELAY_MS = { instance: 400, base: 60 } as const;

export interface PanelOpenOps {
  tree: () => DockNode | null;
  requestTree: (tree: DockNode) => void;
  selectSymbol: (symbol: string) => void;
}

/** Opens a coin in a panel: an instance renames its pair, a base panel makes the coin the window's.
 *  With a price above 0 the ladder is asked to scroll there once the panel has switched. */
export function openSymbolInPanel(
  ops: PanelOpenOps,
  id: PanelId,
  symbol: string,
  price?: number,
): void {
  const inst = parseInstancePanelId(id);
  if (!inst) ops.selectSymbol(symbol);
  else {
    const current = ops.tree();
    const renamed = current ? renamePairSymbol(current, inst.seq, symbol) : current;
    if (renamed && renamed !== current) ops.requestTree(renamed);
  }
  if (price === undefined) return;
  const delay = inst ? LADDER_FOCUS_DELAY_MS.instance : LADDER_FOCUS_DELAY_MS.base;
  setTimeout(() => requestLadderFocus(symbol, price), delay);
}

/** The panel a request for a base panel brings forward (a link or a situation focusing a coin):
 *  the base panel when the window shows it; else a panel of that kind showing the window's coin,
 *  as a scenario's columns do; else the base panel, which the dock then offers to place. */
export function panelForRequest(
  tree: DockNode | null,
  id: PanelId,
  symbol: string | null,
): PanelId {
  if (tree === null) return id;
  const panels = allPanels(tree);
  if (panels.includes(id)) return id;
  const shown = panels.find((p) => {
    const inst = parseInstancePanelId(p);
    return inst !== null && inst.kind === id && inst.symbol === symbol;
  });
  return shown ?? id;
}
