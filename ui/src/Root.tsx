import { Suspense } from "react";
import { App } from "./app/App";
import { DialogHost } from "./shared/dialogs";
import { ErrorBoundary } from "./shared/ErrorBoundary";
import { GraphBotWindow, PanelSettingsDialog, PopoutInstance } from "./dock/lazyScreens";
import {
  PanelSettingsViewContext,
  type PanelSettingsViewProps,
} from "./terminal/panelSettingsView";
import { LockGate } from "./app/LockGate";
import { PlacementGhost } from "./app/PlacementGhost";
import { PopoutSymbolPair, SecondaryDockWindow } from "./app/SecondaryRoots";
import type { Route } from "./shared/routing";

function RoutedView({ route }: { route: Exclude<Route, { kind: "ghost" }> }) {
  switch (route.kind) {
    case "botInstance":
      return (
        <Suspense fallback={null}>
          <PopoutInstance id={route.id} />
        </Suspense>
      );
    case "graphBot":
      return (
        <Suspense fallback={null}>
          <GraphBotWindow scriptId={route.scriptId} />
        </Suspense>
      );
    case "popout":
      return (
        <PopoutSymbolPair
          symbol={route.symbol}
          focusPrice={route.focusPrice}
          layout={route.layout}
        />
      );
    case "dock":
      return <SecondaryDockWindow winId={route.windowId} seed={route.seed} />;
    case "main":
      return <App />;
  }
}

function showPanelSettings(props: PanelSettingsViewProps) {
  return <PanelSettingsDialog {...props} />;
}

/** The window's root: the placement frame alone, or the routed view inside the error boundary,
 *  the lock gate and beside it the dialog host; the panels find their settings view here. */
export function Root({ route }: { route: Route }) {
  if (route.kind === "ghost") return <PlacementGhost />;
  return (
    <ErrorBoundary fullscreen label="">
      <PanelSettingsViewContext.Provider value={showPanelSettings}>
        <LockGate>
          <RoutedView route={route} />
        </LockGate>
      </PanelSettingsViewContext.Provider>
      <DialogHost />
    </ErrorBoundary>
  );
}
