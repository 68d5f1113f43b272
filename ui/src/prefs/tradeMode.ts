// The window's trade mode: "real" or "virtual" (paper), stored under "ht.tradeMode"; anything but
// "virtual" reads as "real". Subscribers of this window hear every change.

import { useSyncExternalStore } from "react";

export type TradeModeValue = "real" | "virtual";

export const TRADE_MODE_KEY = "ht.tradeMode";

function read(): TradeModeValue {
  try {
    return localStorage.getItem(TRADE_MODE_KEY) === "virtual" ? "virtual" : "real";
  } catch {
    return "real";
  }
}

let mode: TradeModeValue | null = null;
const listeners = new Set<() => void>();

export function getMode(): TradeModeValue {
  mode ??= read();
  return mode;
}

export function setMode(next: TradeModeValue): void {
  mode = next;
  try {
    localStorage.setItem(TRADE_MODE_KEY, next);
  } catch {
    // The mode still holds for this page.
  }
  for (const l of [...listeners]) l();
}

export function subscribeMode(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useTradeMode(): TradeModeValue {
  return useSyncExternalStore(subscribeMode, getMode);
}
