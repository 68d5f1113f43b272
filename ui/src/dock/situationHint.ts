// The shared idea a symbol request carried (a jump from the situations screen): held while its
// symbol is the window's active one and dropped for good once the window shows another symbol.
// The request lands before the symbol does, so the hint waits for its symbol to become active
// before a different active symbol can drop it.

import type { SituationHint } from "../app/situation";
import type { SymbolRequest } from "../app/shellRequests";
import type { SituationPreview } from "../terminal/ladder/ladderForeground";

export interface HeldHint {
  request: SymbolRequest | null;
  hint: SituationHint | null;
  /** The hint's symbol has been the active one. */
  shown: boolean;
}

export const NO_HINT: HeldHint = { request: null, hint: null, shown: false };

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
    next = {
      request,
      hint: request !== null && !alreadyHandled ? (request.situation ?? null) : null,
      shown: false,
    };
  }
  if (next.hint === null) return next;
  if (active === next.hint.symbol) return next.shown ? next : { ...next, shown: true };
  return next.shown ? { ...next, hint: null, shown: false } : next;
}

/** The ladder's preview of a hint: the list of targets, else its single target. */
export function previewOf(hint: SituationHint | null): SituationPreview | null {
  if (hint === null) return null;
  const tps = hint.tps && hint.tps.length > 0 ? hint.tps : hint.tp !== null ? [hint.tp] : [];
  return { entry: hint.entry, sl: hint.sl, tps, side: hint.side };
}
