// The tape as the main window's dock mounts it: the trader's ladder setting for merging prints,
// the known coins, and the pinned coin kept under this window's own key (a second tape's under
// its instance tag as well, so that each tape keeps its own coin).

import { currentWindowLabel } from "../../services/notifications";
import { usePanelSettings } from "../../prefs/panelSettings";
import { useTradableUniverse } from "../../shared/useUniverse";
import { TapePanel } from "./TapePanel";

export function TapeDockPanel({
  activeSymbol,
  instanceSeq,
}: {
  activeSymbol: string;
  instanceSeq?: string;
}) {
  const [ladder] = usePanelSettings("ladder");
  return (
    <TapePanel
      activeSymbol={activeSymbol}
      aggregate={ladder.aggregateTrades}
      universe={useTradableUniverse()}
      storageKey={`ht.tape.symbol.${currentWindowLabel()}${instanceSeq === undefined ? "" : `.${instanceSeq}`}`}
    />
  );
}
