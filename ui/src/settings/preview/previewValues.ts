// What the preview draws from: the live stores, or, while a row of the gear window is held, the
// values they had when the window opened, so the trader can compare before and after without a
// single store being written.

import { createContext, useContext } from "react";
import { getUiPrefs, type UiPrefs } from "../../prefs/uiPrefs";
import { getAlertStyle, type AlertStyle } from "../../prefs/alertStyle";
import { getChartSettings, type ChartSettings } from "../../prefs/chartSettings";
import { getMouseGestures, type MouseGestures } from "../../prefs/mouseGestures";
import {
  getPanelSettings,
  type LadderSettings,
  type TradeSettings,
} from "../../prefs/panelSettings";

export interface PreviewValues {
  ui: UiPrefs;
  ladder: LadderSettings;
  trade: TradeSettings;
  chart: ChartSettings;
  alert: AlertStyle;
  gestures: MouseGestures;
}

/** The live values of every store the preview draws. */
export function liveValues(): PreviewValues {
  return {
    ui: getUiPrefs(),
    ladder: getPanelSettings("ladder"),
    trade: getPanelSettings("trade"),
    chart: getChartSettings(),
    alert: getAlertStyle(),
    gestures: getMouseGestures(),
  };
}

/** A copy that later writes to the stores cannot reach. */
export function snapshotValues(): PreviewValues {
  return JSON.parse(JSON.stringify(liveValues())) as PreviewValues;
}

/** Held values for the preview under it; none means the live stores. */
export const PreviewValuesContext = createContext<PreviewValues | null>(null);

export function useHeldValues(): PreviewValues | null {
  return useContext(PreviewValuesContext);
}

export function usePreviewValues(): PreviewValues {
  return useHeldValues() ?? liveValues();
}
