// The ladder's grouping multiplier per coin, kept for every window of the machine: a JSON map
// symbol → whole number of ticks per row. A coin without an entry above 0 starts at 1 and lets
// the ladder fit its column to the price once.

import { useSyncExternalStore } from "react";

export const LADDER_STEP_KEY = "ht.ladder.stepBySymbol";

const listeners = new Set<() => void>();

function read(): Record<string, number> {
  try {
    const raw: unknown = JSON.parse(localStorage.getItem(LADDER_STEP_KEY) ?? "{}");
    if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return {};
    const out: Record<string, number> = {};
    for (const [k, v] of Object.entries(raw as Record<string, unknown>)) {
      if (typeof v === "number" && Number.isFinite(v) && v > 0) out[k] = Math.round(v);
    }
    return out;
  } catch {
    return {};
  }
}

let cache = read();

function notify(): void {
  for (const l of [...listeners]) l();
}

if (typeof window !== "undefined") {
  window.addEventListener("storage", (e) => {
    if (e.key !== LADDER_STEP_KEY && e.key !== null) return;
    cache = read();
    notify();
  });
}

/** The stored multiplier, or null when the coin has none (auto-fit). */
export function getLadderStep(symbol: string): number | null {
  return cache[symbol] ?? null;
}

export function setLadderStep(symbol: string, multiplier: number | null): void {
  const next = { ...cache };
  if (multiplier === null || !(multiplier > 0)) delete next[symbol];
  else next[symbol] = Math.max(1, Math.round(multiplier));
  cache = next;
  try {
    localStorage.setItem(LADDER_STEP_KEY, JSON.stringify(next));
  } catch {
    // Kept for this page.
  }
  notify();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useLadderStep(symbol: string): number | null {
  return useSyncExternalStore(subscribe, () => getLadderStep(symbol));
}
