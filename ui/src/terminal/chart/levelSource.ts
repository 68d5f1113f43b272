// Where the chart's global levels come from: the chart package's own scan of six timeframes,
// remembered per symbol for 90 s. Our service keeps no levels of its own, so the pages ask it for
// none: a request that can only fail would be sent on every switch of the study, symbol or
// interval.

import { fetchGlobalLevels, type LevelsByTf } from "@halvern/chart";

const MEMORY_MS = 90_000;
const memory = new Map<string, { at: number; levels: LevelsByTf }>();

/** The symbol's levels by timeframe; `force` skips the memory and scans afresh (the chart asks
 *  so when the study is switched on or the symbol changes). */
export async function fetchChartLevels(
  symbol: string,
  force = false,
  now: () => number = Date.now,
): Promise<LevelsByTf> {
  const kept = memory.get(symbol);
  if (!force && kept !== undefined && now() - kept.at < MEMORY_MS) return kept.levels;
  const levels = await fetchGlobalLevels(symbol, force);
  memory.set(symbol, { at: now(), levels });
  return levels;
}
