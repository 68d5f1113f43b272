// The terminal dock's side of placement drags: the menu's presses become drags on window-wide
// pointer events, other windows follow a drag through the cursor watch, and a commit addressed to
// this window inserts the item it is hovering.

import { useEffect, useState, type RefObject } from "react";
import {
  MENU_DRAG_PANEL,
  MENU_DRAG_TREE,
  type MenuDragPanel,
  type MenuDragTree,
} from "../terminal/layout/menuModel";
import { invoke } from "../shared/ipc";
import {
  readWindowBounds,
  subscribeGlobalCursorMove,
  toLocalPoint,
  WindowBoundsTracker,
} from "../terminal/globalCursor";
import { PlacementGhostWindow } from "../terminal/placementGhost";
import {
  openSecondaryWindow,
  openSecondaryWindowAt,
  openTemplateWindow,
  openTreeWindowAt,
  windowLabelAt,
} from "../services/secondaryWindows";
import {
  onMessage,
  parsePanelPlacement,
  parseScreenPoint,
  sendMessage,
  windowCursorWatch,
  type PlaceItem,
} from "../terminal/windowMessages";
import type { DockManagerHandle } from "./DockManager";
import { PlaceDrag, panelForMenu, parseMonitor, type PointerAt } from "./placeDrag";
import { fetchWindowBoundsCss } from "../terminal/layout/panelRegistry";
import type { DockNode } from "../terminal/layout/tree";

// One ghost per page, shared with the other pages through its label.
let ghost: PlacementGhostWindow | null = null;
const pageGhost = () => (ghost ??= new PlacementGhostWindow());

const pointOf = (e: PointerEvent): PointerAt => ({
  clientX: e.clientX,
  clientY: e.clientY,
  screenX: e.screenX,
  screenY: e.screenY,
});

export function usePlaceDrag(args: {
  label: string;
  tree: RefObject<DockNode | null>;
  dock: RefObject<DockManagerHandle | null>;
  activeSymbol: () => string | null;
}): PlaceDrag {
  const [tracker] = useState(() => new WindowBoundsTracker());
  const [drag] = useState(
    () =>
      new PlaceDrag({
        label: args.label,
        dock: () => args.dock.current,
        tree: () => args.tree.current,
        activeSymbol: args.activeSymbol,
        send: (name, payload) => void sendMessage(name, payload),
        watch: (running) => windowCursorWatch().set("placementDrag", running),
        readBounds: fetchWindowBoundsCss,
        readScale: () =>
          invoke<number>("window:scale_factor").then((sf) =>
            typeof sf === "number" && sf > 0 ? sf : 1,
          ),
        readMonitors: () =>
          invoke<unknown>("window:available_monitors").then((list) =>
            Array.isArray(list) ? list.flatMap((m) => parseMonitor(m) ?? []) : [],
          ),
        pageSize: () => ({ width: window.innerWidth, height: window.innerHeight }),
        setCursor: (cursor) => {
          document.body.style.cursor = cursor ?? "";
        },
        windowLabelAt,
        ghost: {
          show: (rect) => pageGhost().show(rect),
          hide: () => ghost?.hide(),
        },
        openPanelAt: (panelId, symbol, rect) => {
          try {
            openSecondaryWindowAt(panelId, symbol, rect);
          } catch (error) {
            console.error("[openPanelAtPoint]", error);
            openSecondaryWindow({ kind: panelId, symbol });
          }
        },
        openTreeAt: (seed, rect) => {
          try {
            openTreeWindowAt(seed, rect);
          } catch (error) {
            console.error("[openTreeAtPoint]", error);
            if ("template" in seed) openTemplateWindow(seed.template);
            else openSecondaryWindow({ kind: "full", symbol: "" });
          }
        },
        toLocal: (x, y) => tracker.toLocal(x, y),
        trackerStart: () => tracker.start(),
        trackerStop: () => tracker.stop(),
        readLocal: async (x, y) => toLocalPoint(await readWindowBounds(), x, y),
      }),
  );

  useEffect(() => {
    const move = (e: PointerEvent) => drag.move(pointOf(e));
    const stop = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", cancel);
    };
    const up = (e: PointerEvent) => {
      stop();
      void drag.release(pointOf(e));
    };
    const cancel = () => {
      stop();
      drag.cancel();
    };
    const begin = (item: PlaceItem, d: { clientX: number; clientY: number }, click: () => void) => {
      if (drag.dragging) return;
      // The menu's press has no desktop point; the first move brings one.
      drag.start(item, { clientX: d.clientX, clientY: d.clientY, screenX: 0, screenY: 0 }, click);
      window.addEventListener("pointermove", move);
      window.addEventListener("pointerup", up);
      window.addEventListener("pointercancel", cancel);
    };
    const onDragPanel = (e: Event) => {
      const d = (e as CustomEvent<MenuDragPanel>).detail;
      if (typeof d?.panelId !== "string") return;
      const panelId = panelForMenu(d.panelId, args.tree.current, args.activeSymbol());
      // A click activates the menu's own panel; only a drag places a fresh instance.
      begin({ panelId }, d, () => args.dock.current?.activate(d.panelId));
    };
    const onDragTree = (e: Event) => {
      const d = (e as CustomEvent<MenuDragTree>).detail;
      if (typeof d?.label !== "string" || typeof d.seed !== "object" || d.seed === null) return;
      const seed = d.seed;
      begin({ label: d.label, seed }, d, () =>
        "template" in seed
          ? openTemplateWindow(seed.template)
          : openSecondaryWindow({ kind: "full", symbol: "" }),
      );
    };
    window.addEventListener(MENU_DRAG_PANEL, onDragPanel);
    window.addEventListener(MENU_DRAG_TREE, onDragTree);
    const offs = [
      onMessage("panelPlacement", parsePanelPlacement, (item) =>
        drag.onRemoteItem(item, drag.dragging),
      ),
      onMessage("panelPlacementCommit", parseScreenPoint, (m) => void drag.onCommit(m)),
      subscribeGlobalCursorMove((x, y, over) => drag.onCursorMove(x, y, over)),
    ];
    return () => {
      stop();
      window.removeEventListener(MENU_DRAG_PANEL, onDragPanel);
      window.removeEventListener(MENU_DRAG_TREE, onDragTree);
      for (const off of offs) off();
      drag.onRemoteItem(null, false);
    };
    // Everything read here is a ref or stable for the dock's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [drag]);

  return drag;
}
