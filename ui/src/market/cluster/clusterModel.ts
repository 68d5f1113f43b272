// The footprint buckets of one coin as the core sends them (60 s each), regrouped on demand into
// wider candles or into a rolling window of equal slices. Painters ask every frame, so both
// regroupings are cached per version and parameters.

export interface Bin {
  buy_vol: number;
  sell_vol: number;
}

/** One bucket as received: a bin's price is Number(index) × bin_size. */
export interface CandleClusters {
  /** Unix seconds. */
  bucket_start: number;
  bin_size: number;
  open?: number;
  close?: number;
  clusters: Record<string, Bin>;
}

export const CLUSTER_BASE_TF_SEC = 60;

/** Diagnostic counters of the clusterUpdate subscriber, shown when a footprint stays empty. */
export interface ClusterDebug {
  /** Events received, whoever they were for. */
  rx: number;
  lastSymbol: string;
  /** Bins of the last event's newest bucket; −1 for an empty batch. */
  lastBins: number;
  lastErr: string;
  /** Events applied to a model. */
  applied: number;
  seenSymbols: Set<string>;
}

export const clusterDebug: ClusterDebug = {
  rx: 0,
  lastSymbol: "",
  lastBins: -1,
  lastErr: "",
  applied: 0,
  seenSymbols: new Set<string>(),
};

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const BIN_KEY = /^-?\d+$/;

/** One well-formed bucket as received, or null: buckets come from outside the page, so each is
 *  checked whole before it is kept. A non-finite open or close (sent as null) is left out. */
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

/** Whole minutes of at least one, halves rounded up. */
const wholeMinutes = (sec: number): number => Math.max(60, Math.round(sec / 60) * 60);

function addBins(into: Record<string, Bin>, from: Record<string, Bin>): void {
  for (const [k, b] of Object.entries(from)) {
    const cell = into[k];
    if (cell) {
      cell.buy_vol += b.buy_vol;
      cell.sell_vol += b.sell_vol;
    } else {
      into[k] = { buy_vol: b.buy_vol, sell_vol: b.sell_vol };
    }
  }
}

/** Merges a partial bucket into the held one in place: each bin's totals replace the held bin's,
 *  the other held bins stay. The models of one coin (a ladder's, a chart's) may hold the same
 *  bucket; each hears the same update in the same task and merging it again changes nothing, and
 *  each counts a new version, so none keeps a regrouping of the bucket as it was. Copying the
 *  bucket instead would cost every update the bucket's thousands of bins. */
function mergeInto(held: CandleClusters, part: CandleClusters): CandleClusters {
  Object.assign(held.clusters, part.clusters);
  if (part.open !== undefined) held.open = part.open;
  if (part.close !== undefined) held.close = part.close;
  return held;
}

export class ClusterModel {
  candles: CandleClusters[] = [];
  private version = 0;
  private grouped = new Map<number, CandleClusters[]>();
  private rolling = new Map<string, CandleClusters[]>();
  private groupedRev = -1;
  private rollingRev = -1;

  constructor(readonly maxCandles = 200) {}

  get rev(): number {
    return this.version;
  }

  private bump(): void {
    this.version++;
  }

  clear(): void {
    this.candles = [];
    this.grouped.clear();
    this.rolling.clear();
    this.bump();
  }

  applyUpdate(candle: CandleClusters): void {
    const last = this.candles[this.candles.length - 1];
    if (last && last.bucket_start === candle.bucket_start) {
      this.candles[this.candles.length - 1] = candle;
    } else {
      this.candles.push(candle);
      if (this.candles.length > this.maxCandles) this.candles.shift();
    }
    this.bump();
  }

  /** A resent bucket replaces the held one whole; the list stays ordered by start. */
  applyBatch(batch: readonly CandleClusters[]): void {
    this.place(batch, (_held, c) => c);
  }

  /** A partial update, the bins that traded since the feed's last one: each bin's totals replace
   *  the held bin's, the other held bins stay. A bucket of another bin size (a rebuilt
   *  aggregator) or one not held is taken as it comes. */
  mergeBatch(batch: readonly CandleClusters[]): void {
    this.place(batch, (held, c) => (held.bin_size === c.bin_size ? mergeInto(held, c) : c));
  }

  private place(
    batch: readonly CandleClusters[],
    into: (held: CandleClusters, c: CandleClusters) => CandleClusters,
  ): void {
    for (const c of batch) {
      const i = this.candles.findIndex((h) => h.bucket_start === c.bucket_start);
      if (i >= 0) this.candles[i] = into(this.candles[i] as CandleClusters, c);
      else this.candles.push(c);
    }
    this.candles.sort((a, b) => a.bucket_start - b.bucket_start);
    if (this.candles.length > this.maxCandles) {
      this.candles.splice(0, this.candles.length - this.maxCandles);
    }
    this.bump();
  }

  /** Candles of tfSec (whole minutes); the held list itself for one minute. */
  groupedCandles(tfSec: number): CandleClusters[] {
    const tf = wholeMinutes(tfSec);
    if (tf === CLUSTER_BASE_TF_SEC) return this.candles;
    if (this.groupedRev !== this.version) {
      this.grouped.clear();
      this.groupedRev = this.version;
    }
    const hit = this.grouped.get(tf);
    if (hit) return hit;
    const groups = new Map<number, CandleClusters>();
    for (const c of this.candles) {
      const start = Math.floor(c.bucket_start / tf) * tf;
      let g = groups.get(start);
      if (!g) {
        g = { bucket_start: start, bin_size: c.bin_size, clusters: {} };
        if (c.open !== undefined) g.open = c.open;
        if (c.close !== undefined) g.close = c.close;
        groups.set(start, g);
      } else if (c.close !== undefined) {
        g.close = c.close;
      }
      addBins(g.clusters, c.clusters);
    }
    const out = [...groups.values()].sort((a, b) => a.bucket_start - b.bucket_start);
    this.grouped.set(tf, out);
    return out;
  }

  /** `count` equal slices of cellSec ending with the newest bucket, oldest first; leading empty
   *  slices dropped, empty ones in between kept. */
  rollingCells(
    cellSec: number,
    count = 5,
    nowSec = Math.floor(Date.now() / 1000),
  ): CandleClusters[] {
    const cell = wholeMinutes(cellSec);
    if (this.rollingRev !== this.version) {
      this.rolling.clear();
      this.rollingRev = this.version;
    }
    const newest = this.candles[this.candles.length - 1];
    // With nothing held the window ends now, so the cache must not outlive the second.
    const key = newest ? `${cell}|${count}` : `${cell}|${count}|${nowSec}`;
    const hit = this.rolling.get(key);
    if (hit) return hit;
    const end = newest ? newest.bucket_start + CLUSTER_BASE_TF_SEC : nowSec;
    const binSize = newest?.bin_size ?? 0;
    const slices: CandleClusters[] = [];
    for (let k = count - 1; k >= 0; k--) {
      const hi = end - k * cell;
      const lo = hi - cell;
      const slice: CandleClusters = { bucket_start: lo, bin_size: binSize, clusters: {} };
      for (const c of this.candles) {
        if (c.bucket_start < lo || c.bucket_start >= hi) continue;
        if (slice.open === undefined && c.open !== undefined) slice.open = c.open;
        if (c.close !== undefined) slice.close = c.close;
        addBins(slice.clusters, c.clusters);
      }
      slices.push(slice);
    }
    const first = slices.findIndex((s) => candleTotalVolume(s) > 0);
    const out = first < 0 ? [] : slices.slice(first);
    this.rolling.set(key, out);
    return out;
  }

  /** Buy and sell volume per bin over every held bucket. */
  sessionProfile(): Map<number, Bin> {
    const out = new Map<number, Bin>();
    for (const c of this.candles) {
      for (const [k, b] of Object.entries(c.clusters)) {
        const bin = Number(k);
        const cell = out.get(bin);
        if (cell) {
          cell.buy_vol += b.buy_vol;
          cell.sell_vol += b.sell_vol;
        } else {
          out.set(bin, { buy_vol: b.buy_vol, sell_vol: b.sell_vol });
        }
      }
    }
    return out;
  }
}

export function candleTotalVolume(c: CandleClusters): number {
  let sum = 0;
  for (const b of Object.values(c.clusters)) sum += b.buy_vol + b.sell_vol;
  return sum;
}

export function candleDelta(c: CandleClusters): number {
  let sum = 0;
  for (const b of Object.values(c.clusters)) sum += b.buy_vol - b.sell_vol;
  return sum;
}

/** The bin with the most volume (the first on ties), null for a bucket without bins. */
export function pocBin(c: CandleClusters): number | null {
  let best: number | null = null;
  let bestVol = -Infinity;
  for (const [k, b] of Object.entries(c.clusters)) {
    const v = b.buy_vol + b.sell_vol;
    if (v > bestVol) {
      bestVol = v;
      best = Number(k);
    }
  }
  return best;
}
