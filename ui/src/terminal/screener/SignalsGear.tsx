// The gear of the screener and radar panels: the settings hub with their categories.

import { tr } from "@halvern/ui";
import { SettingsHub } from "../SettingsHub";
import { usePanelSettings } from "../../prefs/panelSettings";
import { buildRadarCategories } from "../radar/radarSettings";
import { buildScreenerCategories } from "./screenerSettings";

export function SignalsGear({
  kind,
  onClose,
}: {
  kind: "radar" | "screener";
  onClose: () => void;
}) {
  const [radar, patchRadar] = usePanelSettings("radar");
  const [screener, patchScreener] = usePanelSettings("screener");
  return kind === "radar" ? (
    <SettingsHub
      title={tr("Radar")}
      categories={buildRadarCategories({ s: radar, patch: patchRadar })}
      onClose={onClose}
    />
  ) : (
    <SettingsHub
      title={tr("Screener")}
      categories={buildScreenerCategories({ s: screener, patch: patchScreener })}
      onClose={onClose}
    />
  );
}
