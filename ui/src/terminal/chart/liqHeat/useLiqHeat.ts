// Feeds the chart's liquidation heat map while its switch is on: from the last bars of the
// panel's candle array every 3 s and at once on a switch or settings change, recomputed only when
// the bars or the settings it reads changed; switching off drops the map and repaints.

import { useEffect, useState } from "react";
import type { Candle } from "../../../market/candles/klines";
import { feedOverlay, type FeederHandle, type FeederTimers } from "../overlayFeeder";
import {
  LIQ_BARS,
  LIQ_MIN_BARS,
  autoLiqBins,
  buildLiqHeatCache,
  computeLiqHeatmap,
  type LiqHeatCache,
} from "./liqHeatmap";
import type { LiqHeatHolder } from "./liqHeatPlugin";

export const LIQ_HEAT_CADENCE_MS = 3000;

/** The map of the last bars, or none with fewer than 12. Taker volumes count only when every one
 *  of those bars has them: a partly known split would skew the old bars against the new. */
export function liqHeatOf(
  candles: readonly Candle[],
  minBins: number,
  power: number,
): LiqHeatCache | null {
  const bars = candles.slice(-LIQ_BARS);
  if (bars.length < LIQ_MIN_BARS) return null;
  const times = bars.map((c) => c.time);
  const highs = bars.map((c) => c.high);
  const lows = bars.map((c) => c.low);
  const taker = bars.every((c) => c.buyVol !== undefined) ? bars.map((c) => c.buyVol!) : null;
  const map = computeLiqHeatmap(
    times,
    bars.map((c) => c.open),
    highs,
    lows,
    bars.map((c) => c.close),
    bars.map((c) => c.volume),
    { bins: autoLiqBins(highs, lows, minBins), takerBuy: taker },
  );
  return buildLiqHeatCache(map, times, power);
}

export interface LiqHeatFeed {
  on: boolean;
  candles: () => readonly Candle[];
  heatBins: number;
  heatPower: number;
  heatSmooth: boolean;
  symbol: string;
  interval: string;
  repaint: () => void;
}

/** Keeps one chart's heat-map holder fed; `update` takes the panel's state on every render and
 *  acts only on what changed. */
export class LiqHeatFeeder {
  readonly holder: LiqHeatHolder = { value: null, smooth: false };
  private feed: LiqHeatFeed | null = null;
  private readonly feeder: FeederHandle;

  constructor(timers?: FeederTimers) {
    this.feeder = feedOverlay<LiqHeatCache | null>(
      {
        on: () => this.feed?.on === true,
        inputs: () => {
          const f = this.feed!;
          const c = f.candles();
          const first = c[0];
          const last = c[c.length - 1];
          return `${c.length}|${first?.time}|${last?.time}|${last?.close}|${last?.volume}|${f.heatBins}|${f.heatPower}`;
        },
        compute: () => liqHeatOf(this.feed!.candles(), this.feed!.heatBins, this.feed!.heatPower),
        cadenceMs: LIQ_HEAT_CADENCE_MS,
        holder: this.holder,
        repaint: () => this.feed?.repaint(),
      },
      timers,
    );
  }

  update(feed: LiqHeatFeed): void {
    const prev = this.feed;
    this.feed = feed;
    if (prev === null || feed.heatSmooth !== this.holder.smooth) {
      this.holder.smooth = feed.heatSmooth;
      if (prev !== null) feed.repaint();
    }
    if (
      prev === null ||
      prev.on !== feed.on ||
      prev.heatBins !== feed.heatBins ||
      prev.heatPower !== feed.heatPower ||
      prev.symbol !== feed.symbol ||
      prev.interval !== feed.interval
    ) {
      this.feeder.refresh();
    }
  }

  stop(): void {
    this.feeder.stop();
  }
}

/** The holder the heat-map plugin reads, kept fed while `feed.on`. */
export function useLiqHeat(feed: LiqHeatFeed): LiqHeatHolder {
  const [feeder] = useState(() => new LiqHeatFeeder());
  useEffect(() => feeder.update(feed));
  useEffect(() => () => feeder.stop(), [feeder]);
  return feeder.holder;
}
