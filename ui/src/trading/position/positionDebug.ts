// Why a shown position went away, or why a live-account frame was not applied: written to the
// diagnostics log while the position switch is on.

import { debugEnabled, debugLine } from "../../shared/debugLog";

/** Called wherever a shown open position is hidden, with the position it showed. */
export function logPositionHide(symbol: string, reason: string, previous: unknown): void {
  if (!debugEnabled("position")) return;
  debugLine(`[position] ${symbol} hidden: ${reason}`, previous);
}

/** Called when a panel trading on paper drops a frame of the live account. */
export function logRealFrameIgnored(symbol: string, kind: string): void {
  if (!debugEnabled("position")) return;
  debugLine(`[position] ${symbol}: real-account ${kind} ignored (paper mode)`);
}
