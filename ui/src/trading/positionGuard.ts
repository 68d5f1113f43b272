// The Position Manager state of a trading session, as the dock's guard runner last saw it, for
// the chips that show it (the ladder's). A session with no runner has none: its panels offer no
// hand-over.

import { useSyncExternalStore } from "react";
import type { ServerManage } from "./serverManage";
import type { SymbolTradingSession } from "./session/symbolSession";

interface Slot {
  value: ServerManage | null;
  listeners: Set<() => void>;
}

const slots = new WeakMap<SymbolTradingSession, Slot>();

function slotOf(session: SymbolTradingSession): Slot {
  let slot = slots.get(session);
  if (slot === undefined) {
    slot = { value: null, listeners: new Set() };
    slots.set(session, slot);
  }
  return slot;
}

export function publishGuard(session: SymbolTradingSession, value: ServerManage | null): void {
  const slot = slotOf(session);
  slot.value = value;
  for (const l of [...slot.listeners]) l();
}

export function useGuardOf(session: SymbolTradingSession): ServerManage | null {
  const slot = slotOf(session);
  return useSyncExternalStore(
    (l) => {
      slot.listeners.add(l);
      return () => slot.listeners.delete(l);
    },
    () => slot.value,
  );
}
