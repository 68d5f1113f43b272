// The line an empty footprint shows instead of cells: how many slices it holds, how many cluster
// updates reached the page and how many were applied, what the last one was, and, when the feed
// speaks only of other coins, which ones. It tells a stalled feed from a symbol mismatch at a glance.

import type { ClusterDebug } from "../../market/cluster/clusterModel";

const MAX_SEEN = 4;

/** "cl 0c rx12/0 ETHUSDT:34 feed:[ETHUSDT]≠BTCUSDT"; the symbol part is "—" before any
 *  update arrived, and the coin a question mark when unknown. */
export function footprintDiag(
  slices: number,
  symbol: string,
  debug: Readonly<ClusterDebug>,
): string {
  let text = `cl ${slices}c rx${debug.rx}/${debug.applied} ${debug.lastSymbol || "—"}:${debug.lastBins}`;
  const named = [...debug.seenSymbols].filter((s) => s !== "");
  if (named.length > 0 && !debug.seenSymbols.has(symbol)) {
    text += ` feed:[${named.slice(0, MAX_SEEN).join(",")}]\u2260${symbol || "?"}`;
  }
  return text;
}
