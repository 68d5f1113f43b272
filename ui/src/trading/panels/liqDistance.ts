// How far a position's liquidation lies from the mark, with the mark read back from the
// position's own unrealised profit (the account stream carries no mark price of its own).

/** The mark price at which the position's unrealised profit arises; null for a flat position. */
export function impliedMarkPrice(
  entry: number,
  size: number,
  unrealizedPnl: number,
): number | null {
  if (size === 0) return null;
  return entry + unrealizedPnl / size;
}

/** Signed percent from mark to liquidation, negative when liquidation lies below the mark. */
export function liqDistancePct(liqPrice: number, markPrice: number | null): number | null {
  if (markPrice === null || !(liqPrice > 0) || !(markPrice > 0)) return null;
  return ((liqPrice - markPrice) / markPrice) * 100;
}
