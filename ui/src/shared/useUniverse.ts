// The tradable universe for the lists of a window (the palette, the screener): fetched once per
// page on first need, shared by every reader, and re-read by none of them.

import { useSyncExternalStore } from "react";
import { fetchTradableUniverse, type SymbolInfo } from "./symbols";

const EMPTY: readonly SymbolInfo[] = [];
let universe: readonly SymbolInfo[] = EMPTY;
let asked = false;
const listeners = new Set<() => void>();

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  if (!asked) {
    asked = true;
    fetchTradableUniverse().then(
      (list) => {
        universe = list;
        for (const l of [...listeners]) l();
      },
      () => {
        // The next reader asks again.
        asked = false;
      },
    );
  }
  return () => listeners.delete(listener);
}

/** Empty until the first fetch of the page has answered. */
export function useTradableUniverse(): readonly SymbolInfo[] {
  return useSyncExternalStore(subscribe, () => universe);
}
