// The signed-in main window until the terminal dock takes its place: a title row with the bell,
// the panel workspace, and the window's keyboard overlays and corner lane. Everything the dock will
// own lives in TerminalOverlays, so that it moves there whole.

import { useEffect, useState } from "react";
import { MainWorkspace } from "../dock/MainWorkspace";
import { useTradableUniverse } from "../shared/useUniverse";
import { CommandPalette } from "./CommandPalette";
import { HotkeyMap, type HotkeyEntry } from "./HotkeyMap";
import { NotificationBell } from "./NotificationBell";
import { NotificationLane } from "./NotificationLane";
import { dismissGlobal, useGlobalToasts } from "./notifications";
import { focusSymbol } from "./shellRequests";

// No trading hotkey is bound until the hotkey settings exist; the map shows the navigation keys.
const NO_BINDINGS: readonly HotkeyEntry[] = [];

/** Enter opens the palette only where it would do nothing else. */
function enterIsFree(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return true;
  return !target.closest('input, textarea, select, button, [contenteditable="true"]');
}

// The universe is asked for when the palette first opens, not with the window.
function SymbolPalette({ onClose }: { onClose: () => void }) {
  return (
    <CommandPalette
      universe={useTradableUniverse()}
      onSelectSymbol={focusSymbol}
      onClose={onClose}
    />
  );
}

export function TerminalOverlays() {
  const toasts = useGlobalToasts();
  const [palette, setPalette] = useState(false);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const ctrlK = e.ctrlKey && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "k";
      if (ctrlK || (e.key === "Enter" && !e.ctrlKey && enterIsFree(e.target))) {
        e.preventDefault();
        setPalette(true);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return (
    <>
      <NotificationLane items={toasts} onDismiss={dismissGlobal} />
      <HotkeyMap bound={NO_BINDINGS} />
      {palette && <SymbolPalette onClose={() => setPalette(false)} />}
    </>
  );
}

export function TerminalHost() {
  return (
    <div className="ht-shell">
      <header className="ht-titlerow ht-main-titlerow">
        <div className="ht-titlerow__center" />
        <NotificationBell />
      </header>
      <div className="ht-shell__body">
        <MainWorkspace />
      </div>
      <TerminalOverlays />
    </div>
  );
}
