// The trading hotkeys of one panel. Every ladder runs this handler; exactly one answers a key:
// the panel pressed or hovered last, else the primary one (the dock's). The bindings are read
// once when the handler starts, so an edit takes effect in panels opened afterwards.

import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import {
  claimHotkeys,
  isHotkeyTarget,
  makeHotkeyToken,
  registerPrimaryHotkeys,
  releaseHotkeys,
  type HotkeyToken,
} from "../services/hotkeyTarget";
import {
  getBindings,
  subscribeBindings,
  resolveAction,
  resolveMouseAction,
  trackHeldKeys,
  type Bindings,
  type HotkeyAction,
} from "../prefs/hotkeys";
import { HotkeyActions } from "./hotkeyActions";
import { keyOwner, keyTakenByLayer, openLayers, watchKeyLayers } from "./keyGate";
import { orderActionsOf } from "./orderActions";
import { getOrderPresets } from "./orderPresets";
import { protectiveEditsOf } from "./protectiveEdits";
import type { SymbolTradingSession } from "./session/symbolSession";

export interface HotkeyHandlerOptions {
  session: SymbolTradingSession;
  /** The dock's handler, which answers while no panel has claimed the keys. */
  primary: boolean;
  /** False while something modal owns the keyboard, such as the command palette. */
  enabled: boolean;
  /** The panel's token, when the panel claims with one it already holds. */
  token?: HotkeyToken;
}

/** Typing in a field, a list or editable text never trades. */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return (
    target.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"]') !==
    null
  );
}

/** Ctrl+K is the command palette's, whatever the bindings say. */
const isPaletteChord = (e: KeyboardEvent): boolean => e.ctrlKey && e.code === "KeyK";

/** Installs the window-wide key and button listeners of one handler; returns the removal. */
export function listenForHotkeys(
  token: HotkeyToken,
  bindings: Bindings,
  run: (action: HotkeyAction) => void,
): () => void {
  trackHeldKeys();
  watchKeyLayers();
  // A key that went down while a menu, dialog, drag or placement was open is that one's: the
  // Escape that closes a menu or ends a drag stops there.
  const onKey = (e: KeyboardEvent) => {
    if (!isHotkeyTarget(token) || isTypingTarget(e.target) || isPaletteChord(e)) return;
    if (keyTakenByLayer(e) || keyOwner(openLayers()) !== "hotkeys") return;
    const action = resolveAction(bindings, e);
    if (action === null) return;
    e.preventDefault();
    run(action);
  };
  const onButton = (e: MouseEvent) => {
    if (e.button === 0 || e.button === 2) return;
    if (!isHotkeyTarget(token) || isTypingTarget(e.target)) return;
    if (keyOwner(openLayers()) !== "hotkeys") return;
    const action = resolveMouseAction(bindings, e);
    if (action === null) return;
    e.preventDefault();
    run(action);
  };
  window.addEventListener("keydown", onKey);
  window.addEventListener("mousedown", onButton);
  return () => {
    window.removeEventListener("keydown", onKey);
    window.removeEventListener("mousedown", onButton);
  };
}

export function useHotkeyActions({
  session,
  primary,
  enabled,
  token: given,
}: HotkeyHandlerOptions): {
  runAction: (action: HotkeyAction) => Promise<void>;
  claim: () => void;
} {
  const [own] = useState(makeHotkeyToken);
  const token = given ?? own;
  const bindings = useSyncExternalStore(subscribeBindings, getBindings);
  const handler = useMemo(() => {
    const edits = protectiveEditsOf(session);
    return new HotkeyActions(session, orderActionsOf(session, edits), edits, getOrderPresets);
  }, [session]);

  useEffect(() => {
    if (primary) registerPrimaryHotkeys(token);
    return () => releaseHotkeys(token);
  }, [primary, token]);

  useEffect(() => {
    if (!enabled) return;
    return listenForHotkeys(token, bindings, (action) => void handler.runAction(action));
  }, [enabled, token, bindings, handler]);

  return useMemo(
    () => ({ runAction: handler.runAction, claim: () => claimHotkeys(token) }),
    [handler, token],
  );
}
