// A coin opened from a list of the main window (the positions, the screener): it needs a ladder
// or a chart to show in. A tree without one (only a radar and a screener, say) opens the coin in a
// ladder-and-chart pop-out of its own, at the price when one came with it; otherwise the coin is
// armed for placement (coinPlacement.ts).

import { getLayoutSettings } from "../terminal/layout/layoutSettings";
import { openSymbolPairWindow } from "../terminal/secondaryWindows";
import {
  allPanels,
  insertPairAtZone,
  makeInstancePanelId,
  parseInstancePanelId,
  type DockNode,
  type PanelId,
} from "./tree";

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
