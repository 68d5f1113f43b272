// The dock's position guard: for a live Binance USD-M position whose account key the service
// holds, keeps the local trail's lease on the service (and takes a kept trail back), follows the
// Position Manager's state, and keeps the automatic stop out of the way while the position is
// handed over or the service has not answered for it yet.

import { useEffect, useMemo, useSyncExternalStore } from "react";
import { AutoStopRunner } from "./AutoStopRunner";
import { publishGuard } from "./positionGuard";
import { isServerManaged } from "./session/serverKeyStatus";
import type { SymbolTradingSession } from "./session/symbolSession";
import { terminalStaysOut, useServerManage } from "./serverManage";
import { useServerTrail } from "./serverTrail";

export function PositionGuardRunner({ session }: { session: SymbolTradingSession }) {
  const st = useSyncExternalStore(session.subscribe, session.getState);
  const filters = session.filters();
  const enabled = st.mode === "real" && st.venue === "binance" && isServerManaged("binance");
  const size = st.position?.size ?? 0;
  const entry = st.position?.entry ?? 0;
  const position = useMemo(() => (size !== 0 ? { size, entry } : null), [size, entry]);
  const tick = filters?.tickSize ?? 0;
  const step = filters?.stepSize ?? 0;
  useServerTrail({
    symbol: st.symbol,
    enabled,
    trail: st.trail,
    setTrail: (t) => session.setTrail(t),
    position,
    tick,
    step,
  });
  const manage = useServerManage({ symbol: st.symbol, enabled, position, tick, step });
  useEffect(() => publishGuard(session, manage), [session, manage]);
  useEffect(() => () => publishGuard(session, null), [session]);
  return <AutoStopRunner session={session} handedOver={terminalStaysOut(manage)} />;
}
