// The situations screen as the main window mounts it: trading an idea goes through a session of
// the terminal's symbol, so a card's or the detail view's "Trade" places exactly what the dock's
// preview strip would.

import type { SituationsScreenProps } from "./SituationsScreen";
import { SituationsScreen } from "./SituationsScreen";
import { useSituationTrading } from "./useSituationTrading";

export function SituationsSection(props: Omit<SituationsScreenProps, "activeSymbol" | "onTrade">) {
  const { activeSymbol, trade } = useSituationTrading();
  return <SituationsScreen {...props} activeSymbol={activeSymbol} onTrade={trade} />;
}
