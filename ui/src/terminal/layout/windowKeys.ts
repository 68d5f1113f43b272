// Which window this page's dock belongs to, from the query the window was opened with: the main
// window keeps its values under the plain keys, a dock window under "ht.sec.{id}." + the name.

import { routeOf, type DockSeed } from "../../shared/routing";

export interface WindowDock {
  winId: string;
  seed: DockSeed | null;
}

function readWindowDock(): WindowDock | null {
  if (typeof window === "undefined") return null;
  const route = routeOf(window.location.search);
  return route.kind === "dock" ? { winId: route.windowId, seed: route.seed } : null;
}

const dock = readWindowDock();

/** The dock window this page shows, or null in the main window. */
export function windowDock(): WindowDock | null {
  return dock;
}

export function windowKey(mainKey: string, name: string, of: WindowDock | null = dock): string {
  return of ? `ht.sec.${of.winId}.${name}` : mainKey;
}
