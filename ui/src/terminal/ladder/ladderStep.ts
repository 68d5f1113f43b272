// The ladder's grouping multiplier per coin, kept for every window of the machine: a JSON map
// symbol → whole number of ticks per row. A coin without an entry above 0 starts at 1 and lets
// the ladder fit its column to the price once. That store is the base ladder's; an instance
// ladder keeps its own step in memory (`useLadderZoom`).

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

export interface LadderZoom {
  multiplier: number;
  /** Asks the canvas to fit the step to the price. */
  autoFit: boolean;
  /** A step applied; `fitted` when the canvas fitted it. */
  onMultiplier: (m: number, fitted?: boolean) => void;
  /** Back to a fit pending. */
  refit: () => void;
}

/** The zoom step of one ladder: the base ladder's is its coin's stored step, an instance's its
 *  own (1 with a fit pending for each coin it shows). A step the canvas fitted while the tick was
 *  only estimated from the price is fitted again once the instrument's tick (`realTick` above 0)
 *  is known, unless the trader zoomed meanwhile. */
export function useLadderZoom(symbol: string, base: boolean, realTick: number): LadderZoom {
  const stored = useLadderStep(symbol);
  const [own, setOwn] = useState<{ symbol: string; multiplier: number | null }>({
    symbol,
    multiplier: null,
  });
  // The coin whose step was fitted to an estimated tick.
  const [estimated, setEstimated] = useState<string | null>(null);
  const known = realTick > 0;
  const step = base ? stored : own.symbol === symbol ? own.multiplier : null;
  const onMultiplier = useCallback(
    (m: number, fitted = false) => {
      if (base) setLadderStep(symbol, m);
      else setOwn({ symbol, multiplier: Math.max(1, Math.round(m)) });
      setEstimated(fitted && !known ? symbol : null);
    },
    [base, symbol, known],
  );
  const refit = useCallback(() => {
    if (base) setLadderStep(symbol, null);
    else setOwn({ symbol, multiplier: null });
    setEstimated(null);
  }, [base, symbol]);
  return {
    multiplier: step ?? 1,
    autoFit: step === null || (estimated === symbol && known),
    onMultiplier,
    refit,
  };
}
