// The terminal dock's part in the program's windows: in every window, panels dragged out and
// panels arriving; in a dock window besides, its first tree from the seed, its bounds stored on
// every move and resize, its close (a user close forgets it, a shutdown close keeps it), and the
// return of a panel to the main window.

import { useCallback, useEffect, useState, type RefObject } from "react";
import { tr } from "@halvern/ui";
import { CLOSE_REQUESTED_EVENT } from "../services/closeRequest";
import { pushGlobal } from "../services/notifications";
import { invoke, listen } from "../shared/ipc";
import {
  dockLabel,
  isSessionShutdown,
  openSecondaryWindow,
  storeBounds,
  unregisterSecondaryWindow,
  windowLabelAt,
} from "../services/secondaryWindows";
import type { DockManagerHandle } from "./DockManager";
import { unlinkWindowEndpoints } from "./links";
import {
  handlePanelDraggedOut,
  hasStoredTree,
  listenForIncomingPanels,
  returnPanelToMain,
  seedTree,
  type DockWindowOps,
} from "./panelMoves";
import { getSymbolState, selectSymbol } from "../terminal/layout/symbolState";
import type { DockNode, PanelId } from "../terminal/layout/tree";
import { windowDock, windowKey, type WindowDock } from "../terminal/layout/windowKeys";
import { DOCK_TREE_KEY } from "../terminal/layout/tree";

async function storeOuterBounds(winId: string): Promise<void> {
  try {
    const [pos, size] = await Promise.all([
      invoke<{ x: number; y: number }>("window:outer_position"),
      invoke<{ width: number; height: number }>("window:outer_size"),
    ]);
    storeBounds(winId, { x: pos.x, y: pos.y, width: size.width, height: size.height });
  } catch {
    // The last stored bounds stay.
  }
}

function storedTreeText(): string | null {
  try {
    return localStorage.getItem(windowKey(DOCK_TREE_KEY, "dockTree"));
  } catch {
    return null;
  }
}

export interface WindowDockArgs {
  tree: RefObject<DockNode | null>;
  dock: RefObject<DockManagerHandle | null>;
  requestTree: (tree: DockNode) => void;
  secondary?: WindowDock | null;
}

export function useWindowDock({
  tree,
  dock,
  requestTree,
  secondary = windowDock(),
}: WindowDockArgs) {
  const label = secondary ? dockLabel(secondary.winId) : "main";
  // Read before the dock manager's first write: an empty tree it writes does not count.
  const [needsSeed] = useState(() => secondary !== null && !hasStoredTree(storedTreeText()));

  // Everything here is stable for the dock's life (refs, the tree request, the window), so the
  // listeners registered once read it directly.
  const [ops] = useState<DockWindowOps>(() => ({
    label,
    activeSymbol: () => getSymbolState().symbol,
    tree: () => tree.current,
    applyTree: requestTree,
    selectSymbol,
    activate: (id) => dock.current?.activate(id),
    windowLabelAt,
    openDockWindow: openSecondaryWindow,
  }));

  useEffect(() => {
    if (!secondary || !needsSeed) return;
    const built = seedTree(secondary.seed, getSymbolState().symbol);
    if (built) requestTree(built);
  }, [secondary, needsSeed, requestTree]);

  useEffect(() => listenForIncomingPanels(ops), [ops]);

  useEffect(() => {
    if (!secondary) return;
    const winId = secondary.winId;
    const store = () => void storeOuterBounds(winId);
    const offMoved = listen("window:moved", store);
    const offResized = listen("window:resized", store);
    const offClose = listen(CLOSE_REQUESTED_EVENT, () => {
      const decided = isSessionShutdown()
        ? storeOuterBounds(winId)
        : Promise.resolve().then(() => {
            unregisterSecondaryWindow(winId);
            unlinkWindowEndpoints(dockLabel(winId));
          });
      void decided.then(() =>
        invoke("window:destroy").catch((e: unknown) => console.error("[dock] close:", e)),
      );
    });
    return () => {
      offMoved();
      offResized();
      offClose();
    };
  }, [secondary]);

  const onPanelDraggedOut = useCallback(
    (panelId: PanelId, at: { screenX: number; screenY: number }) =>
      void handlePanelDraggedOut(ops, panelId, at),
    [ops],
  );

  const otherWindowOnTop = useCallback(
    async (at: { screenX: number; screenY: number }) =>
      (await windowLabelAt(at.screenX, at.screenY, label)) !== null,
    [label],
  );

  const onReturnToMain = useCallback(
    (panelId: PanelId) => {
      if (!secondary) return;
      returnPanelToMain(
        {
          ...ops,
          closeEmptyWindow: () => {
            unregisterSecondaryWindow(secondary.winId);
            invoke("window:close").catch((e: unknown) => console.error("[dock] close:", e));
          },
          notifyStayed: (symbol) =>
            pushGlobal({
              kind: "reject",
              title: tr("Could not return panel to main window"),
              detail: tr("no response — it stayed here"),
              symbol,
            }),
        },
        panelId,
      );
    },
    [secondary, ops],
  );

  return {
    onPanelDraggedOut,
    otherWindowOnTop,
    onReturnToMain: secondary ? onReturnToMain : undefined,
  };
}
