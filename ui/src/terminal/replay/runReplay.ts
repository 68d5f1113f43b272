// A recording's steps run through the same liquidity models the live ladder feeds (resting
// density, tape hits, the footprint), ending with the calibration those models would produce for
// that stretch of market.

import { ClusterModel } from "../../market/cluster/clusterModel";
import { calibrateLadder, type LadderCalibration } from "../ladder/calibration";
import { DensityModel, type DensityClass } from "../ladder/density";
import { HitModel } from "../ladder/hits";
import type { Level, ReplayFrame } from "./frames";

export interface RunReplayOpts {
  tick?: number;
  /** Footprint bin width; the tick when absent. */
  binSize?: number;
  /** Footprint bucket length, s. */
  tfSec?: number;
  probePrice?: number;
}

export interface ReplayResult {
  density: DensityModel;
  hit: HitModel;
  clusters: ClusterModel;
  calibration: LadderCalibration | null;
  /** Per step, the density class of the probe price (null without a probe or a class). */
  probeClasses: (DensityClass | null)[];
}

function sideMap(levels: readonly Level[]): Map<number, number> {
  const m = new Map<number, number>();
  for (const [price, qty] of levels) m.set(price, qty);
  return m;
}

export function runReplay(frames: readonly ReplayFrame[], opts: RunReplayOpts = {}): ReplayResult {
  const tick = opts.tick ?? 0.01;
  const binSize = opts.binSize ?? tick;
  const tf = opts.tfSec ?? 60;
  const probe = opts.probePrice;
  const density = new DensityModel();
  const hit = new HitModel();
  const clusters = new ClusterModel();
  const probeClasses: (DensityClass | null)[] = [];
  let lastMid = 0;

  for (const f of frames) {
    if (f.book) {
      const bids = sideMap(f.book.bids);
      const asks = sideMap(f.book.asks);
      let bestBid = -Infinity;
      let bestAsk = Infinity;
      for (const p of bids.keys()) if (p > bestBid) bestBid = p;
      for (const p of asks.keys()) if (p < bestAsk) bestAsk = p;
      if (bids.size > 0 && asks.size > 0) {
        lastMid = (bestBid + bestAsk) / 2;
        density.sample(bids, asks, lastMid, f.ts);
      }
    }
    if (f.trade) {
      const { price, qty, side } = f.trade;
      hit.addPrint({ ts: f.ts, price, qty, side, market: f.trade.market });
      const bin = String(Math.floor(price / binSize + 0.5));
      const bucket = Math.floor(f.ts / 1000 / tf) * tf;
      const newest = clusters.candles[clusters.candles.length - 1];
      if (newest !== undefined && newest.bucket_start === bucket) {
        const cell = (newest.clusters[bin] ??= { buy_vol: 0, sell_vol: 0 });
        if (side === "buy") cell.buy_vol += qty;
        else cell.sell_vol += qty;
        newest.close = price;
      } else {
        // A new bucket, or one older than the newest (a file mixing two feeds): the model files
        // it in order and replaces a held bucket of the same start whole.
        clusters.applyBatch([
          {
            bucket_start: bucket,
            bin_size: binSize,
            open: price,
            close: price,
            clusters: {
              [bin]: { buy_vol: side === "buy" ? qty : 0, sell_vol: side === "sell" ? qty : 0 },
            },
          },
        ]);
      }
    }
    hit.tick(f.ts);
    probeClasses.push(probe !== undefined ? density.classify(probe) : null);
  }

  const calibration =
    lastMid > 0 ? calibrateLadder({ mid: lastMid, tick, density, tape: hit }) : null;
  return { density, hit, clusters, calibration, probeClasses };
}
