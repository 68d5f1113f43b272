// A coin opened from a list of the main window (the positions, the screener): it needs a ladder
// or a chart to show in. A tree without one (only a radar and a screener, say) opens the coin in a
// ladder-and-chart pop-out of its own, at the price when one came with it; otherwise the coin is
// armed for placement (coinPlacement.ts).

import { getLayoutSettings } from "../terminal/layout/layoutSettings";
import { openSymbolPairWindow } from "../terminal/secondaryWindows";
import { allPanels, parseInstancePanelId, type DockNode, type PanelId } from "./tree";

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
