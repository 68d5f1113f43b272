// The price each symbol's last hand-placed market order was sent against, so that the fill
// notification and the closed-trade journal can both measure its slippage. One slot per
// symbol, not a queue: one such order per symbol is in flight at a time, and a slot older than
// 15 s is dropped rather than ever attached to an unrelated later fill.

export const MARKET_REFERENCE_MAX_AGE_MS = 15_000;

export interface MarketReference {
  price: number;
  qty: number;
  /** Sent in the direction of the position (or from flat): an entry or an add. */
  isEntry: boolean;
  /** The position was flat: a new position. */
  fromFlat: boolean;
  ts: number;
}

const slots = new Map<string, MarketReference>();

const stale = (slot: MarketReference, now: number) => now - slot.ts > MARKET_REFERENCE_MAX_AGE_MS;

export function recordMarketOrderPrice(
  symbol: string,
  price: number,
  qty: number,
  isEntry: boolean,
  fromFlat = false,
): void {
  const now = Date.now();
  for (const [key, slot] of slots) if (stale(slot, now)) slots.delete(key);
  if (price > 0) slots.set(symbol, { price, qty, isEntry, fromFlat, ts: now });
}

/** The symbol's reference, left in place; null when absent or stale. */
export function peekMarketOrderPrice(symbol: string): MarketReference | null {
  const slot = slots.get(symbol);
  return slot === undefined || stale(slot, Date.now()) ? null : slot;
}

/** As peek, and the slot is removed, stale or not. */
export function takeMarketOrderPrice(symbol: string): MarketReference | null {
  const slot = peekMarketOrderPrice(symbol);
  slots.delete(symbol);
  return slot;
}
