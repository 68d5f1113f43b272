// The page side of the core's clusterUpdate events: every event is counted in the diagnostic
// record, and one of the coin's own feed is applied to its cluster model and then to its volume
// profile. Buckets arrive from outside the page, so each is checked whole before it is kept.

import { feedEventMatchesKey } from "../../settings/marketPref";
import { clusterDebug, type Bin, type CandleClusters, type ClusterModel } from "./clusterModel";
import type { VolumeProfileStore } from "./volumeProfile";

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const BIN_KEY = /^-?\d+$/;

/** One well-formed bucket, or null. A non-finite open or close (sent as null) is left out. */
export function parseBucket(raw: unknown): CandleClusters | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as Record<string, unknown>;
  if (!finite(r.bucket_start) || r.bucket_start < 0 || !finite(r.bin_size)) return null;
  if (typeof r.clusters !== "object" || r.clusters === null || Array.isArray(r.clusters)) {
    return null;
  }
  const clusters: Record<string, Bin> = {};
  for (const [k, v] of Object.entries(r.clusters as Record<string, unknown>)) {
    if (!BIN_KEY.test(k) || typeof v !== "object" || v === null) return null;
    const { buy_vol, sell_vol } = v as Record<string, unknown>;
    if (!finite(buy_vol) || !finite(sell_vol)) return null;
    clusters[k] = { buy_vol, sell_vol };
  }
  const bucket: CandleClusters = { bucket_start: r.bucket_start, bin_size: r.bin_size, clusters };
  if (finite(r.open)) bucket.open = r.open;
  if (finite(r.close)) bucket.close = r.close;
  return bucket;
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
