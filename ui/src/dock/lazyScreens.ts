// The views that the main window's first paint, the terminal's ladder, does not need: the sections
// other than the terminal, the settings window, the account window, a panel's settings, the
// on-chain panels and the roots of the bot windows. Each comes in a chunk of its own when first
// shown (inside a Suspense boundary), so the page's first script does not carry the bots' editors,
// the journal or the settings' sections.

import { createElement, lazy, Suspense } from "react";
import type { PanelSettingsViewProps } from "../terminal/panelSettingsView";

/** What stands in for a dialog while its chunk loads: an empty, transparent dialog over the window,
 *  so that from the moment the trader opens it no trading key or click acts behind it. */
export function DialogLoading() {
  return createElement("div", {
    role: "dialog",
    "aria-modal": "true",
    "aria-busy": "true",
    style: { position: "fixed", inset: 0, zIndex: 1000 },
  });
}

export const BotsTab = lazy(() => import("../bots/BotsTab").then((m) => ({ default: m.BotsTab })));
export const ReplayScreen = lazy(() =>
  import("../terminal/replay/ReplayScreen").then((m) => ({ default: m.ReplayScreen })),
);
export const SituationsSection = lazy(() =>
  import("../terminal/situations/SituationsSection").then((m) => ({
    default: m.SituationsSection,
  })),
);
export const TradeHistoryScreen = lazy(() =>
  import("../trading/journal/TradeHistoryScreen").then((m) => ({
    default: m.TradeHistoryScreen,
  })),
);
export const SettingsOverlay = lazy(() =>
  import("../settings/window/SettingsOverlay").then((m) => ({ default: m.SettingsOverlay })),
);
export const AccountWindowHost = lazy(() =>
  import("../account/AccountWindowHost").then((m) => ({ default: m.AccountWindowHost })),
);
const PanelSettingsSection = lazy(() =>
  import("../settings/window/PanelSettingsSection").then((m) => ({
    default: m.PanelSettingsSection,
  })),
);
/** A panel's settings section as a panel's own gear opens it: the stand-in dialog covers the
 *  window while its chunk loads. */
export function PanelSettingsDialog(props: PanelSettingsViewProps) {
  return createElement(
    Suspense,
    { fallback: createElement(DialogLoading) },
    createElement(PanelSettingsSection, props),
  );
}

export const GraphBotWindow = lazy(() =>
  import("../bots/graph/GraphBotWindow").then((m) => ({ default: m.GraphBotWindow })),
);
export const PopoutInstance = lazy(() =>
  import("../bots/instance/PopoutInstance").then((m) => ({ default: m.PopoutInstance })),
);
export const OnchainPanel = lazy(() =>
  import("../terminal/onchain/OnchainPanel").then((m) => ({ default: m.OnchainPanel })),
);
export const OnchainScreen = lazy(() =>
  import("../terminal/onchain/OnchainScreen").then((m) => ({ default: m.OnchainScreen })),
);
