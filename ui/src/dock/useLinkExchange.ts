// The terminal dock's side of links across windows: the link exchange wired to the bus, the
// cursor watch and the link store, handing the dock manager its link handlers.

import { useEffect, useMemo, useState, useSyncExternalStore, type RefObject } from "react";
import { invoke } from "../shared/ipc";
import {
  readWindowBounds,
  subscribeGlobalCursorMove,
  WindowBoundsTracker,
} from "../terminal/globalCursor";
import { windowLabelAt } from "../services/secondaryWindows";
import {
  onMessage,
  parseLinkDrop,
  parseLinkSetSymbol,
  parseLinkSweep,
  parseWindowLinkDrag,
  sendMessage,
  windowCursorWatch,
} from "../terminal/windowMessages";
import type { DockManagerHandle } from "./DockManager";
import { LinkExchange } from "./linkExchange";
import { linksSnapshot, subscribeLinks } from "./links";
import type { PanelLinkHandlers } from "./manager";
import type { DockNode } from "../terminal/layout/tree";

const scaleFactor = () =>
  invoke<number>("window:scale_factor").then(
    (sf) => (typeof sf === "number" && sf > 0 ? sf : 1),
    () => 1,
  );

export function useLinkExchange(args: {
  label: string;
  tree: RefObject<DockNode | null>;
  dock: RefObject<DockManagerHandle | null>;
  requestTree: (tree: DockNode) => void;
  selectSymbol: (symbol: string) => void;
  activeSymbol: () => string | null;
}): { exchange: LinkExchange; handlers: PanelLinkHandlers } {
  const [exchange] = useState(
    () =>
      new LinkExchange({
        label: args.label,
        now: Date.now,
        send: (name, payload) => void sendMessage(name, payload),
        watch: (running) => windowCursorWatch().set("linkDrag", running),
        dock: () => args.dock.current,
        tree: () => args.tree.current,
        applyTree: args.requestTree,
        selectSymbol: args.selectSymbol,
        activeSymbol: args.activeSymbol,
        windowLabelAt,
        scaleFactor,
        readBounds: readWindowBounds,
        tracker: new WindowBoundsTracker(),
      }),
  );

  useEffect(() => {
    const label = args.label;
    const offs = [
      onMessage(
        "windowLinkDrag",
        (p) => parseWindowLinkDrag(p, label),
        (d) => exchange.onWindowLinkDrag(d),
      ),
      onMessage("link:sweep", parseLinkSweep, (m) => exchange.onLinkSweep(m)),
      onMessage("link:drop", parseLinkDrop, (m) => void exchange.onLinkDrop(m)),
      onMessage("link:setSymbol", parseLinkSetSymbol, (m) => exchange.onSetSymbol(m.to, m.symbol)),
      subscribeGlobalCursorMove((x, y, over) => exchange.onCursorMove(x, y, over)),
    ];
    return () => {
      for (const off of offs) off();
      exchange.onWindowLinkDrag(null);
    };
  }, [exchange, args.label]);

  // A new set of handlers whenever the stored links change, here or in another window, so every
  // link handle redraws linked or not.
  const links = useSyncExternalStore(subscribeLinks, linksSnapshot);
  const handlers = useMemo<PanelLinkHandlers>(
    () => ({ ...exchange.handlers }),
    // `links` is what makes a fresh object: the handlers read the store themselves.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [exchange, links],
  );
  return { exchange, handlers };
}
