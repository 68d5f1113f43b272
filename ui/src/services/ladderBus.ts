// Two small registries shared by the panels of one window: the price under the pointer on each
// symbol's ladder (read synchronously by hotkeys, no notification), and the focus bus through
// which a tape print, a radar row or a hotkey asks a ladder to show a price.

const hover = new Map<string, number>();

export function setLadderHoverPrice(symbol: string, price: number | null): void {
  if (price === null) hover.delete(symbol);
  else hover.set(symbol, price);
}

export function getLadderHoverPrice(symbol: string): number | null {
  return hover.get(symbol) ?? null;
}

export interface LadderFocusRequest {
  symbol: string;
  price: number;
  time: number;
}

const FOCUS_FRESH_MS = 6000;
let pending: LadderFocusRequest | null = null;
const focusListeners = new Set<(req: LadderFocusRequest) => void>();

export function requestLadderFocus(symbol: string, price: number, now = Date.now()): void {
  if (!(price > 0)) return;
  const req = { symbol, price, time: now };
  pending = req;
  for (const l of [...focusListeners]) l(req);
}

export function subscribeLadderFocus(listener: (req: LadderFocusRequest) => void): () => void {
  focusListeners.add(listener);
  return () => focusListeners.delete(listener);
}

/** The pending request for this symbol when it is younger than 6 s, cleared once taken. */
export function consumePendingLadderFocus(
  symbol: string,
  now = Date.now(),
): LadderFocusRequest | null {
  const req = pending;
  if (!req || req.symbol !== symbol || now - req.time >= FOCUS_FRESH_MS) return null;
  pending = null;
  return req;
}
