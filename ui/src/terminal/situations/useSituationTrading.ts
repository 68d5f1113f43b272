// Trading an idea from the situations section: only on the terminal's symbol (the one the trader
// has been watching), through a session of that symbol, asking first as the dock's strip does.

import { useCallback, useSyncExternalStore } from "react";
import { getSymbolState, subscribeSymbolState } from "../layout/symbolState";
import { useSymbolTrading } from "../../trading/session/useSymbolTrading";
import { toHint, type Situation } from "./model";
import { tradeHintThrough } from "./situationTrade";

export function useSituationTrading(): {
  activeSymbol: string;
  trade: (s: Situation) => void;
} {
  const activeSymbol = useSyncExternalStore(subscribeSymbolState, () => getSymbolState().symbol);
  const { session } = useSymbolTrading(activeSymbol);
  const trade = useCallback(
    (s: Situation) => {
      // The buttons are disabled for another symbol; a late switch must not trade it either.
      if (s.symbol !== session.getState().symbol) return;
      void tradeHintThrough(session, toHint(s));
    },
    [session],
  );
  return { activeSymbol, trade };
}
