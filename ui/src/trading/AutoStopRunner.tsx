// The dock's automatic stop: follows the session's position readout and moves the stop through
// the session's protective edits. Its own small component, so that the price ticks it follows
// redraw only it, never the dock.

import { useCallback, useSyncExternalStore } from "react";
import { usePositionHud } from "./position/usePositionHud";
import { protectiveEditsOf } from "./protectiveEdits";
import type { SymbolTradingSession } from "./session/symbolSession";
import { useAutoStop } from "./useAutoStop";

export function AutoStopRunner({
  session,
  handedOver,
}: {
  session: SymbolTradingSession;
  /** The position is run by the service's Position Manager, or its answer is still out. */
  handedOver: boolean;
}) {
  const st = useSyncExternalStore(session.subscribe, session.getState);
  const last =
    st.lastTrade !== null && st.lastTrade.symbol === st.symbol ? st.lastTrade.price : null;
  const hud = usePositionHud({
    position: st.position,
    price: last,
    sl: st.activeSl,
    tp: st.activeTp,
    tick: session.filters()?.tickSize ?? 0,
  });
  const onMoveSl = useCallback(
    (entrySide: "BUY" | "SELL", stop: number) =>
      void protectiveEditsOf(session).handleModifySl(entrySide, stop, true),
    [session],
  );
  useAutoStop({ hud, onMoveSl, venue: st.venue, handedOver });
  return null;
}
