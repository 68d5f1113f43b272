// Where the chart's global levels come from: the service's level route when it answers, else the
// chart package's own scan of six timeframes, either remembered per symbol for 90 s. The service
// route is a plain request (never the service client), so a 401 on it cannot end the session.

import { ALL_TFS, fetchGlobalLevels, type Level, type LevelsByTf } from "@halvern/chart";
import { API_ORIGIN } from "../../shared/origins";

const MEMORY_MS = 90_000;
/** A service that does not answer in time is treated as one without levels. */
const SERVICE_WAIT_MS = 5000;
const memory = new Map<string, { at: number; levels: LevelsByTf }>();

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** The service's `byTf` map as levels of the chart package's timeframes; a level needs a
 *  positive price, and reads as support when at least as many touches came from above. */
export function fromServerLevels(byTf: unknown): LevelsByTf {
  const out: LevelsByTf = {};
  if (typeof byTf !== "object" || byTf === null) return out;
  for (const tf of ALL_TFS) {
    const rows = (byTf as Record<string, unknown>)[tf];
    if (!Array.isArray(rows)) continue;
    const levels: Level[] = [];
    for (const row of rows as Record<string, unknown>[]) {
      if (typeof row !== "object" || row === null) continue;
      const price = num(row.price);
      if (!(price > 0)) continue;
      const lastTime = num(row.lastTs);
      const firstTime = num(row.firstTs);
      levels.push({
        price,
        touches: num(row.touches),
        lastIdx: 0,
        lastTime,
        firstTime,
        touchTimes: [],
        type: num(row.above) >= num(row.below) ? "support" : "resistance",
      });
    }
    out[tf] = levels;
  }
  return out;
}

const hasLevels = (l: LevelsByTf) => Object.values(l).some((list) => list.length > 0);

async function serverLevels(symbol: string): Promise<LevelsByTf | null> {
  // AbortSignal.timeout is newer than the windows' engine.
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), SERVICE_WAIT_MS);
  try {
    const response = await fetch(`${API_ORIGIN}/market/levels/${encodeURIComponent(symbol)}`, {
      signal: abort.signal,
    });
    if (!response.ok) return null;
    const body = (await response.json()) as { byTf?: unknown } | null;
    const levels = fromServerLevels(body?.byTf);
    return hasLevels(levels) ? levels : null;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

/** The symbol's levels by timeframe; `force` skips the memory and scans afresh (the chart asks
 *  so when the study is switched on or the symbol changes). */
export async function fetchLevelsPreferServer(
  symbol: string,
  force = false,
  now: () => number = Date.now,
): Promise<LevelsByTf> {
  const kept = memory.get(symbol);
  if (!force && kept !== undefined && now() - kept.at < MEMORY_MS) return kept.levels;
  const levels = (await serverLevels(symbol)) ?? (await fetchGlobalLevels(symbol, force));
  memory.set(symbol, { at: now(), levels });
  return levels;
}
