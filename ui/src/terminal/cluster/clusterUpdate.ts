// The page side of the core's clusterUpdate events: every event is counted in the diagnostic
// record, and one of the coin's own feed is applied to its cluster model and then to its volume
// profile.

import { feedEventMatchesKey } from "../../settings/marketPref";
import { clusterDebug, parseBucket, type CandleClusters, type ClusterModel } from "./clusterModel";
import type { VolumeProfileStore } from "./volumeProfile";

/** Counts the event and, when it belongs to this coin and venue and carries buckets, applies
 *  them. Returns whether the model changed. */
export function applyClusterUpdate(
  payload: unknown,
  symbol: string,
  venue: string,
  model: ClusterModel,
  profile: VolumeProfileStore | null,
): boolean {
  clusterDebug.rx += 1;
  if (typeof payload !== "object" || payload === null) {
    clusterDebug.lastErr = "clusterUpdate without a payload";
    return false;
  }
  const p = payload as Record<string, unknown>;
  const rawBatch = Array.isArray(p.candles) ? (p.candles as unknown[]) : p.candle ? [p.candle] : [];
  const batch: CandleClusters[] = [];
  for (const raw of rawBatch) {
    const bucket = parseBucket(raw);
    if (bucket) batch.push(bucket);
    else clusterDebug.lastErr = "malformed cluster bucket dropped";
  }
  const name = typeof p.symbol === "string" ? p.symbol : "";
  clusterDebug.lastSymbol = name;
  const last = batch[batch.length - 1];
  clusterDebug.lastBins = last ? Object.keys(last.clusters).length : -1;
  clusterDebug.seenSymbols.add(name);
  if (!feedEventMatchesKey(p, symbol, venue) || batch.length === 0) return false;
  model.applyBatch(batch);
  profile?.sync(model.candles);
  clusterDebug.applied += 1;
  return true;
}
