// When the trading state last moved each trailing level, shared by every ladder of the window:
// a ladder that did not see the order's price change itself (it joined later, or its own view of
// the order lags the exchange) still runs the wave along the level's bracket from the real move.

/** "SL", or "TP" followed by the target's index counted from the entry (nearest 0). */
export type PulseKey = "SL" | `TP${number}`;

const moved = new Map<string, number>();

const slot = (symbol: string, key: PulseKey) => `${symbol}|${key}`;

/** Marks the level as just moved, on the high-resolution clock. */
export function firePulse(symbol: string, key: PulseKey, at: number = performance.now()): void {
  moved.set(slot(symbol, key), at);
}

/** When the level last moved on the high-resolution clock, or 0 when it never did. */
export function pulseStart(symbol: string, key: PulseKey): number {
  return moved.get(slot(symbol, key)) ?? 0;
}

export function pulseKey(kind: "SL" | "TP", index: number): PulseKey {
  return kind === "SL" ? "SL" : `TP${index}`;
}
