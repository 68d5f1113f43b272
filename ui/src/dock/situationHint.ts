// The shared idea or the journal trade a symbol request carried (a jump from the situations
// screen or the journal): held while its symbol is the window's active one and dropped for good
// once the window shows another symbol. The request lands before the symbol does, so the hint
// waits for its symbol to become active before a different active symbol can drop it.

import type { SituationHint } from "../services/situation";
import type { SymbolRequest } from "../services/shellRequests";
import type { TradeFocus } from "../services/tradeFocus";
import type { SituationPreview } from "../terminal/ladder/ladderForeground";

export interface HeldHint {
  request: SymbolRequest | null;
  hint: SituationHint | null;
  trade: TradeFocus | null;
  /** The hint's symbol has been the active one. */
  shown: boolean;
}

export const NO_HINT: HeldHint = { request: null, hint: null, trade: null, shown: false };

/** The held hint after a render: a new request replaces it (one already handled by an earlier
 *  mount of the dock holds nothing), and a change of the active symbol after it was shown drops
 *  it. Returns `held` itself when nothing changed. */
export function nextHeldHint(
  held: HeldHint,
  request: SymbolRequest | null,
  alreadyHandled: boolean,
  active: string | null,
): HeldHint {
  let next = held;
  if (request !== held.request) {
    const live = request !== null && !alreadyHandled;
    next = {
      request,
      hint: live ? (request.situation ?? null) : null,
      trade: live ? (request.trade ?? null) : null,
      shown: false,
    };
  }
  const symbol = next.hint?.symbol ?? next.trade?.symbol;
  if (symbol === undefined) return next;
  if (active === symbol) return next.shown ? next : { ...next, shown: true };
  return next.shown ? { ...next, hint: null, trade: null, shown: false } : next;
}

/** The ladder's preview of a hint: the list of targets, else its single target. */
export function previewOf(hint: SituationHint | null): SituationPreview | null {
  if (hint === null) return null;
  const tps = hint.tps && hint.tps.length > 0 ? hint.tps : hint.tp !== null ? [hint.tp] : [];
  return { entry: hint.entry, sl: hint.sl, tps, side: hint.side };
}
