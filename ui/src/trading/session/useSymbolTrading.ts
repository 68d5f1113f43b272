// A trading panel's session for the symbol it shows. The session object lives as long as the
// panel. The hook does not redraw its host on the session's publishes: the dock's session is held
// by the whole workspace, which a print would otherwise redraw panel by panel. What draws the
// session's state subscribes to it itself (`session.subscribe`, `session.getState`).

import { useEffect, useState } from "react";
import { SymbolTradingSession, type SessionOptions } from "./symbolSession";

export function useSymbolTrading(
  symbol: string,
  options: SessionOptions = {},
): { session: SymbolTradingSession } {
  const [session] = useState(() => new SymbolTradingSession(symbol, options));
  useEffect(() => {
    session.start();
    return () => session.end();
  }, [session]);
  useEffect(() => session.setSymbol(symbol), [session, symbol]);
  useEffect(() => session.setOptions(options));
  return { session };
}
