// The anchored VWAP's anchor: one bar time (seconds) per symbol under "ht.chart.anchoredVwap",
// kept across interval switches and shared by the window's charts; the VWAP painter reads it.

export const ANCHORED_VWAP_KEY = "ht.chart.anchoredVwap";

const listeners = new Set<() => void>();

function read(): Record<string, number> {
  try {
    const raw = JSON.parse(localStorage.getItem(ANCHORED_VWAP_KEY) ?? "{}") as unknown;
    if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return {};
    const out: Record<string, number> = {};
    for (const [symbol, t] of Object.entries(raw as Record<string, unknown>)) {
      if (typeof t === "number" && Number.isFinite(t)) out[symbol] = t;
    }
    return out;
  } catch {
    return {};
  }
}

export function getAnchoredVwapAnchor(symbol: string): number | null {
  return read()[symbol] ?? null;
}

/** Sets the symbol's anchor; none clears it. */
export function setAnchoredVwapAnchor(symbol: string, time: number | null): void {
  const all = read();
  if (time === null) delete all[symbol];
  else all[symbol] = time;
  try {
    localStorage.setItem(ANCHORED_VWAP_KEY, JSON.stringify(all));
  } catch {
    // Storage refused: the anchor is not kept.
  }
  for (const l of [...listeners]) l();
}

export function subscribeAnchoredVwapAnchor(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
