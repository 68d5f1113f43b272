// The ladder's grouping multiplier per coin, kept for every window of the machine: a JSON map
// symbol → whole number of ticks per row. A coin without an entry above 0 starts at 1 and lets
// the ladder fit its column to the price once. The base ladder keeps its step there; an added
// ladder starts from it and keeps its own changes in memory.

import { useCallback, useState, useSyncExternalStore } from "react";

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

export interface PanelStep {
  multiplier: number;
  /** No step is set: the ladder fits its column to the price. */
  autoFit: boolean;
  /** A step the trader zoomed to, or the ladder's fit (`fitted`). */
  onMultiplier: (multiplier: number, fitted?: boolean) => void;
  /** Back to the fit (the setup button). */
  reset: () => void;
}

/** The step of one ladder panel. Zooming an added ladder leaves the coin's other ladders alone.
 *  A fit made while the coin's tick is only estimated is shown but not kept, so the ladder fits
 *  again once the real tick is known rather than keeping a step sized for a guessed tick. */
export function usePanelStep(symbol: string, base: boolean, tickKnown: boolean): PanelStep {
  const stored = useLadderStep(symbol);
  const [own, setOwn] = useState(() => ({ symbol, step: getLadderStep(symbol) }));
  const [held, setHeld] = useState<{ symbol: string; step: number } | null>(null);
  const step = base ? stored : own.symbol === symbol ? own.step : getLadderStep(symbol);
  const keep = useCallback(
    (multiplier: number | null) => {
      if (base) setLadderStep(symbol, multiplier);
      else
        setOwn({
          symbol,
          step:
            multiplier === null || !(multiplier > 0) ? null : Math.max(1, Math.round(multiplier)),
        });
    },
    [base, symbol],
  );
  const onMultiplier = useCallback(
    (multiplier: number, fitted = false) => {
      if (fitted && !tickKnown) {
        setHeld({ symbol, step: multiplier });
        return;
      }
      setHeld(null);
      keep(multiplier);
    },
    [keep, symbol, tickKnown],
  );
  const reset = useCallback(() => {
    setHeld(null);
    keep(null);
  }, [keep]);
  const shown = step ?? (held?.symbol === symbol ? held.step : null);
  return { multiplier: shown ?? 1, autoFit: step === null, onMultiplier, reset };
}
