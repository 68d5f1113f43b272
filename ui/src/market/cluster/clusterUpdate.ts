// The page side of the core's clusterUpdate events: every event is counted in the diagnostic
// record, and one of the coin's own feed is applied to its cluster model and then to its volume
// profile.
//
// The shell's bridge hands one decoded payload to every listener of the window, and every panel of
// every coin listens; so the buckets of a payload are checked once and the result kept with the
// payload for the other listeners, and models of the same coin may share the buckets. After a
// feed's first update its updates are partial: only the bins that traded since the one before,
// merged into the held buckets.

import { feedEventMatchesKey } from "../../prefs/marketPref";
import { clusterDebug, parseBucket, type CandleClusters, type ClusterModel } from "./clusterModel";
import type { VolumeProfileStore } from "./volumeProfile";

interface CheckedUpdate {
  batch: CandleClusters[];
  /** Only the bins that traded since the feed's last update: merged into the held buckets. */
  partial: boolean;
  /** Whether some bucket was dropped as malformed. */
  dropped: boolean;
  /** Bins of the newest kept bucket; −1 for none. */
  lastBins: number;
}

const checked = new WeakMap<object, CheckedUpdate>();

function check(p: Record<string, unknown>): CheckedUpdate {
  const held = checked.get(p);
  if (held) return held;
  const rawBatch = Array.isArray(p.candles) ? (p.candles as unknown[]) : p.candle ? [p.candle] : [];
  const result: CheckedUpdate = {
    batch: [],
    partial: p.partial === true,
    dropped: false,
    lastBins: -1,
  };
  for (const raw of rawBatch) {
    const bucket = parseBucket(raw);
    if (bucket) result.batch.push(bucket);
    else result.dropped = true;
  }
  const last = result.batch[result.batch.length - 1];
  if (last) result.lastBins = Object.keys(last.clusters).length;
  checked.set(p, result);
  return result;
}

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
  const { batch, partial, dropped, lastBins } = check(p);
  if (dropped) clusterDebug.lastErr = "malformed cluster bucket dropped";
  const name = typeof p.symbol === "string" ? p.symbol : "";
  clusterDebug.lastSymbol = name;
  clusterDebug.lastBins = lastBins;
  clusterDebug.seenSymbols.add(name);
  if (!feedEventMatchesKey(p, symbol, venue) || batch.length === 0) return false;
  if (partial) model.mergeBatch(batch);
  else model.applyBatch(batch);
  profile?.sync(model.candles);
  clusterDebug.applied += 1;
  return true;
}
