// The chart's gravity map and zone studies: one holder and painter each, fed through the overlay
// feeder from the panel's candle array and chart settings. The painters exist from the chart's
// creation (their plugin slots); the feeders fill and empty the holders as the switches say.

import { useEffect, useState } from "react";
import type uPlot from "uplot";
import {
  accumulationPlugin,
  computeAccumulation,
  computeGravityMap,
  detectOrderBlocks,
  detectSpringUtad,
  gravityPlugin,
  orderBlockPlugin,
  pivotZonesPlugin,
  pivotZonesToShow,
  springUtadPlugin,
  type AccumulationHolder,
  type AccumOptions,
  type AccumBox,
  type DailyBar,
  type GravityDataHolder,
  type OrderBlockDataHolder,
  type PivotZonesHolder,
  type SpringUtadDataHolder,
} from "@halvern/chart";
import type { ChartSettings } from "../../prefs/chartSettings";
import type { OverlaySlot } from "./chartPlot";
import { fetchKlinesCached, type Candle } from "../../market/candles/klines";
import { feedOverlay, type FeederHandle, type FeederTimers } from "./overlayFeeder";

const CADENCE_MS = 1500;
const GRAVITY_MIN_BARS = 30;
/** The spring marks stop above 15-minute bars unless the settings say otherwise. */
const SPRING_MAX_TF_DEFAULT = 900;

export interface ZoneHost {
  candles: () => readonly Candle[];
  settings: () => ChartSettings;
  symbol: () => string;
  /** Seconds per bar of the chart's interval. */
  tfSec: () => number;
  gravityOn: () => boolean;
  repaint: () => void;
  /** The symbol's closed daily bars, oldest first. */
  dailyBars: (symbol: string) => Promise<DailyBar[]>;
  /** The boxes of the symbol's fixed 4-hour history. */
  accumulation: (symbol: string, opts: Partial<AccumOptions>) => Promise<AccumBox[]>;
}

const col = (candles: readonly Candle[], k: keyof Candle) => candles.map((c) => c[k] as number);
const timesOf = (candles: readonly Candle[]) => candles.map((c) => c.time);
const lastKey = (candles: readonly Candle[], withClose: boolean) => {
  const last = candles[candles.length - 1];
  return `${candles.length}|${last?.time ?? ""}|${withClose ? (last?.close ?? "") : ""}`;
};

/** The holders, their plugins and one feeder each. */
export class ZoneOverlays {
  readonly gravity: GravityDataHolder = { value: null, showRay: true };
  readonly springUtad: SpringUtadDataHolder = { value: null };
  readonly pivotZones: PivotZonesHolder = { value: null };
  readonly orderBlocks: OrderBlockDataHolder = { value: null };
  readonly accumulation: AccumulationHolder = { value: null };
  readonly slots: Partial<Record<OverlaySlot, uPlot.Plugin>>;
  private readonly feeders: FeederHandle[];
  private daily: { symbol: string; bars: DailyBar[] } | null = null;
  private dailyAsked = "";

  constructor(host: ZoneHost, timers?: FeederTimers) {
    this.slots = {
      gravity: gravityPlugin(this.gravity),
      springUtad: springUtadPlugin(this.springUtad),
      accumulation: accumulationPlugin(this.accumulation),
      pivotZones: pivotZonesPlugin(this.pivotZones),
      orderBlocks: orderBlockPlugin(this.orderBlocks),
    };
    const s = host.settings;
    const repaint = host.repaint;
    const gravityFeeder = feedOverlay(
      {
        on: host.gravityOn,
        inputs: () => {
          const candles = host.candles();
          if (candles.length < GRAVITY_MIN_BARS) return null;
          this.askDaily(host, () => gravityFeeder.refresh());
          const daily = this.daily?.symbol === host.symbol() ? this.daily.bars : null;
          return `${lastKey(candles, true)}|${host.symbol()}|${daily?.length ?? "none"}`;
        },
        compute: () => {
          const candles = host.candles();
          const daily = this.daily?.symbol === host.symbol() ? this.daily.bars : null;
          return {
            map: computeGravityMap(
              timesOf(candles),
              col(candles, "open"),
              col(candles, "high"),
              col(candles, "low"),
              col(candles, "close"),
              col(candles, "volume"),
              daily,
            ),
            times: timesOf(candles),
            closes: col(candles, "close"),
            daily: daily ?? [],
          };
        },
        cadenceMs: CADENCE_MS,
        holder: this.gravity,
        repaint,
      },
      timers,
    );
    const springFeeder = feedOverlay(
      {
        on: () => s().showSpringUtad,
        inputs: () => {
          const c = s();
          return `${lastKey(host.candles(), false)}|${c.springUtadRangeLen}|${c.springShowUtad}|${c.springMaxTfSec}|${host.tfSec()}`;
        },
        compute: () => {
          const c = s();
          const candles = host.candles();
          const maxTf = c.springMaxTfSec ?? SPRING_MAX_TF_DEFAULT;
          const shown = !(maxTf > 0 && host.tfSec() > maxTf);
          const events = shown
            ? detectSpringUtad(candles, c.springUtadRangeLen).filter(
                (e) => e.kind === "spring" || c.springShowUtad,
              )
            : [];
          return { events, times: timesOf(candles) };
        },
        cadenceMs: CADENCE_MS,
        holder: this.springUtad,
        repaint,
      },
      timers,
    );
    const pivotFeeder = feedOverlay(
      {
        on: () => s().showPivotZones,
        inputs: () => {
          const c = s();
          return `${lastKey(host.candles(), true)}|${c.pivotZonesLen}|${c.pivotZonesAtrMult}|${c.pivotZonesMaxPerSide}|${c.pivotZonesProximityPct}`;
        },
        compute: () => {
          const c = s();
          const candles = host.candles();
          const shown = pivotZonesToShow(candles, {
            pivotLen: c.pivotZonesLen,
            atrMult: c.pivotZonesAtrMult,
            maxZones: c.pivotZonesMaxPerSide,
            proximityPct: c.pivotZonesProximityPct,
          });
          return { ...shown, times: timesOf(candles) };
        },
        cadenceMs: CADENCE_MS,
        holder: this.pivotZones,
        repaint,
      },
      timers,
    );
    const blockFeeder = feedOverlay(
      {
        on: () => s().showOrderBlocks,
        inputs: () => {
          const c = s();
          return `${lastKey(host.candles(), false)}|${c.orderBlockStructureLen}|${c.orderBlockImpulseMult}`;
        },
        compute: () => {
          const c = s();
          const candles = host.candles();
          return {
            blocks: detectOrderBlocks(candles, c.orderBlockStructureLen, c.orderBlockImpulseMult),
            times: timesOf(candles),
          };
        },
        cadenceMs: CADENCE_MS,
        holder: this.orderBlocks,
        repaint,
      },
      timers,
    );
    const accumKey = () => {
      const c = s();
      return `${host.symbol()}|${c.accumMinBars}|${c.accumExitMult}|${c.accumReturnBars}`;
    };
    const accumFeeder = feedOverlay(
      {
        on: () => s().showAccumulation,
        inputs: accumKey,
        // Emptied before the fetch; the answer is kept only while it still answers the question.
        compute: () => {
          const key = accumKey();
          const c = s();
          host
            .accumulation(host.symbol(), {
              minBars: c.accumMinBars,
              exitMult: c.accumExitMult,
              returnBars: c.accumReturnBars,
            })
            .then(
              (zones) => {
                if (!s().showAccumulation || accumKey() !== key) return;
                this.accumulation.value = { zones };
                repaint();
              },
              () => undefined,
            );
          return { zones: [] };
        },
        cadenceMs: CADENCE_MS,
        holder: this.accumulation,
        repaint,
      },
      timers,
    );
    this.feeders = [gravityFeeder, springFeeder, pivotFeeder, blockFeeder, accumFeeder];
  }

  /** Fetches the symbol's daily bars once per symbol; `then` runs when they arrive. */
  private askDaily(host: ZoneHost, then: () => void): void {
    const symbol = host.symbol();
    if (this.dailyAsked === symbol) return;
    this.dailyAsked = symbol;
    host.dailyBars(symbol).then(
      (bars) => {
        if (host.symbol() !== symbol) return;
        this.daily = { symbol, bars };
        then();
      },
      // Magnets wait for the next symbol switch; gaps, auras and baits draw without them.
      () => undefined,
    );
  }

  /** Call when a switch, a setting or the symbol may have changed. */
  refresh(): void {
    for (const f of this.feeders) f.refresh();
  }

  stop(): void {
    for (const f of this.feeders) f.stop();
  }
}

const DAILY_BARS = 10;

/** The symbol's last daily bars without the forming day. */
export async function closedDailyBars(symbol: string): Promise<DailyBar[]> {
  const bars = await fetchKlinesCached(symbol, "1d", DAILY_BARS);
  return bars.slice(0, -1).map((b) => ({ time: b.time, high: b.high, low: b.low }));
}

export interface ZoneOverlayProps {
  candles: () => readonly Candle[];
  settings: ChartSettings;
  symbol: string;
  tfSec: number;
  gravityOn: boolean;
  repaint: () => void;
}

/** The panel's latest props behind the getters the feeders call. */
class PanelZoneHost implements ZoneHost {
  constructor(private p: ZoneOverlayProps) {}
  set(p: ZoneOverlayProps): void {
    this.p = p;
  }
  candles = () => this.p.candles();
  settings = () => this.p.settings;
  symbol = () => this.p.symbol;
  tfSec = () => this.p.tfSec;
  gravityOn = () => this.p.gravityOn;
  repaint = () => this.p.repaint();
  dailyBars = closedDailyBars;
  accumulation = computeAccumulation;
}

/** The zone overlays of one chart panel: their slots for the chart's creation, fed while mounted. */
export function useZoneOverlays(p: ZoneOverlayProps): Partial<Record<OverlaySlot, uPlot.Plugin>> {
  const [host] = useState(() => new PanelZoneHost(p));
  const [overlays] = useState(() => new ZoneOverlays(host));
  useEffect(() => host.set(p));
  // The feeders' own cadence follows the candles; a switch, a setting or a symbol acts at once.
  const { settings, symbol, tfSec, gravityOn } = p;
  useEffect(() => overlays.refresh(), [overlays, settings, symbol, tfSec, gravityOn]);
  useEffect(() => () => overlays.stop(), [overlays]);
  return overlays.slots;
}
