// The running state behind the book statistics block: the order-flow and bid-share histories, the
// iceberg and spoof trackers with their own read positions into the prints, and the figures of
// the last tick. The block's component only schedules it and shows its snapshots.

import {
  bandSlice,
  bidShare,
  bookFigures,
  bookTop,
  feedLagMs,
  flowFigures,
  FIGURE_WINDOW_MS,
  imbalanceChange,
  orderFlowImbalance,
  type BookFigures,
  type BookTop,
  type TimedValue,
} from "./domStats";
import { IcebergTracker } from "./iceberg";
import type { LadderModel } from "../../market/book/model";
import { percentileOf, SpoofTracker, type SpoofEvent } from "./spoof";
import type { TradeList } from "../../market/book/tradeList";

export interface DomSnapshot extends BookFigures {
  at: number;
  cvd: number;
  tempo: number;
  feedLagMs: number | null;
  ofi: number;
  icebergs: number;
  icebergFloor: number;
  share: number;
  /** Bid-share change in percentage points over the window, or null while too short. */
  shareChange: number | null;
}

export interface SpoofSettings {
  minUsd: number;
  pullMs: number;
  minLifeMs: number;
  percentile: number;
}

const SPOOF_WINDOW_MS = 300_000;

export class DomStripEngine {
  private prevTop: BookTop | null = null;
  private ofi: TimedValue[] = [];
  private shares: TimedValue[] = [];
  private iceberg = new IcebergTracker();
  private iceCursor: number;
  private spoof: SpoofTracker;
  private spoofCursor: number;
  private lastSeq: number | null = null;

  constructor(
    private readonly model: LadderModel,
    private readonly trades: TradeList,
    spoof: SpoofSettings,
  ) {
    this.iceCursor = trades.count;
    this.spoofCursor = trades.count;
    this.spoof = DomStripEngine.tracker(spoof);
  }

  private static tracker(s: SpoofSettings): SpoofTracker {
    return new SpoofTracker(s.minUsd, s.pullMs, SPOOF_WINDOW_MS, s.minLifeMs, s.percentile);
  }

  /** A fresh spoof tracker after a change of its settings. */
  resetSpoof(s: SpoofSettings): void {
    this.spoof = DomStripEngine.tracker(s);
    this.spoofCursor = this.trades.count;
    this.lastSeq = null;
  }

  /** The once-a-second figures. */
  tick(
    now: number,
    opts: { icebergK: number; icebergPercentile: number; windowSec: number; skewMs: number },
  ): DomSnapshot {
    const f = bookFigures(this.model);
    const share = bidShare(f);
    this.shares.push({ t: now, v: share });
    let icebergs = 0;
    let icebergFloor = 0;
    const top = bookTop(this.model);
    if (top && f.mid !== null) {
      this.ofi.push({ t: now, v: orderFlowImbalance(this.prevTop, top) * f.mid });
      this.prevTop = top;
      while (this.ofi.length > 1 && now - (this.ofi[0] as TimedValue).t > FIGURE_WINDOW_MS) {
        this.ofi.shift();
      }
      const slice = bandSlice(this.model, f.mid);
      this.iceberg.sampleBook(slice);
      for (const t of this.trades.since(this.iceCursor)) {
        this.iceberg.addExecuted(t.price, t.price * t.qty);
      }
      this.iceCursor = this.trades.count;
      icebergFloor =
        opts.icebergPercentile > 0
          ? percentileOf(
              slice.map((l) => l.usd),
              opts.icebergPercentile,
            )
          : 0;
      icebergs = this.iceberg.candidates(opts.icebergK, icebergFloor).length;
    }
    let ofi = 0;
    for (const e of this.ofi) ofi += e.v;
    const lag = this.model.lastLatencyMs;
    return {
      ...f,
      ...flowFigures(this.trades.recent(now - FIGURE_WINDOW_MS), now),
      at: now,
      feedLagMs: feedLagMs(lag, opts.skewMs),
      ofi,
      icebergs,
      icebergFloor,
      share,
      shareChange: imbalanceChange(this.shares, share, opts.windowSec, now),
    };
  }

  /** The 100 ms spoof sample: only after a new book message, fills folded in first so that a
   *  level eaten by market orders counts as eaten. True when it sampled. */
  sampleSpoof(now: number): boolean {
    const seq = this.model.lastSeq ?? 0;
    const bid = this.model.bestBid();
    const ask = this.model.bestAsk();
    if (seq === this.lastSeq || bid === null || ask === null) return false;
    this.lastSeq = seq;
    for (const t of this.trades.since(this.spoofCursor)) {
      this.spoof.addExecuted(t.price, t.price * t.qty);
    }
    this.spoofCursor = this.trades.count;
    const mid = (bid + ask) / 2;
    this.spoof.sample(bandSlice(this.model, mid), mid, now);
    return true;
  }

  spoofEvents(): readonly SpoofEvent[] {
    return this.spoof.recent();
  }

  spoofThreshold(): number {
    return this.spoof.threshold();
  }
}
