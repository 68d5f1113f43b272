// A trading panel's session for the symbol it shows. The session object lives as long as the
// panel; its published state redraws the panel, its mirrors and models do not.

import { useEffect, useState, useSyncExternalStore } from "react";
import type { SessionState } from "./sessionState";
import { SymbolTradingSession, type SessionOptions } from "./symbolSession";

export function useSymbolTrading(
  symbol: string,
  options: SessionOptions = {},
): { session: SymbolTradingSession; state: SessionState } {
  const [session] = useState(() => new SymbolTradingSession(symbol, options));
  useEffect(() => {
    session.start();
    return () => session.end();
  }, [session]);
  useEffect(() => session.setSymbol(symbol), [session, symbol]);
  useEffect(() => session.setOptions(options));
  const state = useSyncExternalStore(session.subscribe, session.getState);
  return { session, state };
}
