// The R multiple of a trade: how far its exit moved from its entry in the trade's direction, in
// units of the risk it was opened with (the distance from the entry to the initial stop). Every
// place that reads a closed trade's R takes it from here.

export type TradeDirection = "LONG" | "SHORT";

/** A break-even exit is 0 R; without an initial stop at a distance from the entry R is unknown. */
export function rMultiple(
  side: TradeDirection,
  entry: number,
  initialStop: number | null,
  exit: number,
): number | null {
  if (initialStop === null || ![entry, initialStop, exit].every(Number.isFinite)) return null;
  const risk = Math.abs(entry - initialStop);
  if (!(risk > 0)) return null;
  return ((exit - entry) * (side === "LONG" ? 1 : -1)) / risk;
}
