// The terminal dock's side of coin placement: the bus and the cursor watch wired to the
// placement state, the page's own presses caught before any panel sees them, Escape, and the cue
// (the badge on the mouse and the pill) while this window has a coin armed.

import { useEffect, useState, useSyncExternalStore } from "react";
import { tr } from "@halvern/ui";
import {
  subscribeGlobalCursorClick,
  subscribeGlobalCursorMove,
  WindowBoundsTracker,
} from "../terminal/globalCursor";
import {
  onMessage,
  parseSymbolPlacement,
  sendMessage,
  windowCursorWatch,
} from "../terminal/windowMessages";
import { registerKeyLayer } from "../trading/keyGate";
import { CoinPlacement, SYMBOL_PLACEMENT, type CoinPlacementOps } from "./coinPlacement";
import { PlacementCursor } from "./PlacementCursor";
import type { PanelId } from "../terminal/layout/tree";

/** The panel whose wrapper holds an element, by its "data-panel-id". */
function panelOf(el: Element | null): PanelId | null {
  const host = el?.closest("[data-panel-id]");
  return (host?.getAttribute("data-panel-id") as PanelId | null | undefined) ?? null;
}

export function panelAtPoint(lx: number, ly: number): PanelId | null {
  return panelOf(document.elementFromPoint(lx, ly));
}

export type PlacementOps = Omit<CoinPlacementOps, "send" | "watch" | "panelAt" | "tracker">;

export function useCoinPlacement(ops: PlacementOps): CoinPlacement {
  const [placement] = useState(
    () =>
      new CoinPlacement({
        ...ops,
        send: (name, payload) => void sendMessage(name, payload),
        watch: (running) => windowCursorWatch().set("coinPlacement", running),
        panelAt: panelAtPoint,
        tracker: new WindowBoundsTracker(),
      }),
  );

  useEffect(() => {
    const offBus = onMessage(SYMBOL_PLACEMENT, parseSymbolPlacement, (p) => placement.onRemote(p));
    const offMove = subscribeGlobalCursorMove((x, y, over) => placement.onCursorMove(x, y, over));
    const offClick = subscribeGlobalCursorClick((x, y, over) =>
      placement.onCursorClick(x, y, over),
    );
    // A press taken by placement is swallowed with the click and mouse events that follow it, so
    // a ladder never trades and a row never selects on the press that placed a coin.
    let swallowing = false;
    const onPress = (e: PointerEvent) => {
      swallowing = false;
      const id = e.target instanceof Element ? panelOf(e.target) : null;
      if (id === null || !placement.press(id)) return;
      swallowing = true;
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    const swallow = (e: Event) => {
      if (!swallowing) return;
      if (e.type === "click") swallowing = false;
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    const onHover = (e: PointerEvent) => {
      placement.hover(e.target instanceof Element ? panelOf(e.target) : null);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || !placement.getView().placing) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      placement.end();
    };
    window.addEventListener("pointerdown", onPress, true);
    for (const t of ["mousedown", "pointerup", "mouseup", "click"]) {
      window.addEventListener(t, swallow, true);
    }
    window.addEventListener("pointerover", onHover, true);
    window.addEventListener("keydown", onKey, true);
    const offLayer = registerKeyLayer("coinOnCursor", () => placement.getView().placing !== null);
    return () => {
      offLayer();
      offBus();
      offMove();
      offClick();
      window.removeEventListener("pointerdown", onPress, true);
      for (const t of ["mousedown", "pointerup", "mouseup", "click"]) {
        window.removeEventListener(t, swallow, true);
      }
      window.removeEventListener("pointerover", onHover, true);
      window.removeEventListener("keydown", onKey, true);
      placement.dispose();
    };
  }, [placement]);

  return placement;
}

export function usePlacementView(placement: CoinPlacement) {
  return useSyncExternalStore(placement.subscribe, placement.getView);
}

/** The badge on the mouse and the pill above the bottom edge; neither takes the pointer. */
export function PlacementCue({ symbol }: { symbol: string }) {
  return (
    <>
      <PlacementCursor symbol={symbol} />
      <div className="ht-placepill" role="status">
        {tr("Click a chart or ladder to open")} {symbol}
        {tr(" · Esc to cancel")}
      </div>
    </>
  );
}
