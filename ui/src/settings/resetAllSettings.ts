// "Reset all settings": every settings store back to its defaults. The exchange keys, the paper
// account, the dock layout, the trade journal, the trader's settings layout and the saved
// profiles are left alone.

import { DEFAULT_THEME } from "@halvern/tokens";
import { applyTheme, clearAllDesignOverrides } from "../prefs/appearance";
import { DEFAULT_SOUND_CONFIG, setSoundConfig } from "../prefs/sounds";
import { DEFAULT_UI_PREFS, setUiPref, type UiPrefs } from "../prefs/uiPrefs";
import { DEFAULT_TITLE_TEMPLATES, setTitleTemplate } from "../terminal/layout/panelRegistry";
import { setPerfMode } from "../shared/perf";
import { setLadderRenderMode } from "../terminal/ladder/gridClient";
import { parseVolumeFilters, setVolumeFilters } from "../terminal/ladder/volumeFilters";
import { resetAlertStyle } from "../prefs/alertStyle";
import { resetAllPanelSettings } from "../prefs/panelSettings";
import { clearFavourites } from "./window/favourites";
import { resetAll } from "../prefs/settingsRegistry";

export function resetAllSettings(): void {
  resetAll();
  clearAllDesignOverrides();
  resetAllPanelSettings();
  applyTheme(DEFAULT_THEME);
  setPerfMode("auto");
  setLadderRenderMode("auto");
  for (const key of Object.keys(DEFAULT_UI_PREFS) as (keyof UiPrefs)[]) {
    setUiPref(key, DEFAULT_UI_PREFS[key]);
  }
  setSoundConfig(DEFAULT_SOUND_CONFIG);
  setVolumeFilters(parseVolumeFilters(null));
  resetAlertStyle();
  setTitleTemplate("ladder", DEFAULT_TITLE_TEMPLATES.ladder);
  setTitleTemplate("chart", DEFAULT_TITLE_TEMPLATES.chart);
  clearFavourites();
}
