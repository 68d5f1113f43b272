// One subscription over every store a settings entry reads, so that the window renders again
// whichever of them changed. Stores with no notification of their own (the hotkey bindings)
// call `pokeSettingsStores` after a change.

import { subscribeDesign, subscribeTheme } from "../../prefs/appearance";
import { subscribeSounds } from "../../prefs/sounds";
import { subscribeUiPrefs } from "../../prefs/uiPrefs";
import { subscribeTitleTemplates } from "../../terminal/layout/panelRegistry";
import { subscribePerfSettings } from "../../shared/perf";
import { subscribeLadderRenderMode } from "../../terminal/ladder/gridClient";
import { subscribeLayout } from "../../terminal/layout/layoutSettings";
import { subscribeSlBasis } from "../../trading/riskSettings";
import { subscribeAlertStyle } from "../../prefs/alertStyle";
import { subscribeMouseGestures } from "../../prefs/mouseGestures";
import { subscribePanelSettings } from "../../prefs/panelSettings";
import { subscribeFavourites } from "./favourites";

const pokes = new Set<() => void>();

const SOURCES: readonly ((l: () => void) => () => void)[] = [
  subscribePanelSettings,
  subscribeDesign,
  subscribePerfSettings,
  subscribeLayout,
  subscribeLadderRenderMode,
  subscribeUiPrefs,
  subscribeTitleTemplates,
  subscribeSounds,
  subscribeAlertStyle,
  subscribeMouseGestures,
  subscribeSlBasis,
  subscribeTheme,
  subscribeFavourites,
];

export function subscribeSettingsStores(listener: () => void): () => void {
  const offs = SOURCES.map((subscribe) => subscribe(listener));
  pokes.add(listener);
  return () => {
    for (const off of offs) off();
    pokes.delete(listener);
  };
}

export function pokeSettingsStores(): void {
  for (const l of [...pokes]) l();
}
