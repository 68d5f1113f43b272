// The exchange of ladder calibrations with the maker's service: a symbol's stored preset is used
// while the price has not drifted far from where it was warmed; otherwise, or when the service
// cannot be reached, the ladder calibrates itself from its own warm models and stores the result
// as the symbol's new preset. Every request fails silently: the ladder works without the service.

import { useEffect, useState, useSyncExternalStore } from "react";
import { serviceRequest } from "../../shared/serviceRequest";
import type { LadderCalibration } from "./calibration";

export type CalibrationSource = "db" | "local" | "auto";

/** A preset as the service returns it. */
export interface StoredCalibration {
  symbol: string;
  params: LadderCalibration;
  confidence: number;
  source: "auto" | "user";
  priceAtWarm: number;
  tickAtWarm: number;
  warmedAt: string;
}

export type Calibrator = () => LadderCalibration | null;

export interface CalibrationState {
  calib: LadderCalibration | null;
  source: CalibrationSource | null;
}

export const MIN_STORED_CONFIDENCE = 0.15;
export const MAX_PRESET_DRIFT = 0.5;
export const AUTO_ATTEMPTS = 6;
export const AUTO_INTERVAL_MS = 1500;

function calibrationPath(symbol: string): string {
  return `/ladder-calibration/${encodeURIComponent(symbol)}`;
}

function num(v: unknown): number {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) ? n : 0;
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/** The preset of a service answer when it can be used at `price`; null otherwise. */
export function presetFromReply(reply: unknown, price: number | null): LadderCalibration | null {
  const preset = isObject(reply) ? reply.calibration : null;
  if (!isObject(preset) || !isObject(preset.params)) return null;
  const priceAtWarm = num(preset.priceAtWarm);
  const p = price ?? 0;
  const drift = p !== 0 && priceAtWarm !== 0 ? Math.abs(p / priceAtWarm - 1) : 0;
  if (drift > MAX_PRESET_DRIFT) return null;
  const params = preset.params;
  return {
    multiplier: num(params.multiplier),
    wallUsd: num(params.wallUsd),
    elevatedUsd: num(params.elevatedUsd),
    qtyScaleUsd: num(params.qtyScaleUsd),
    flyThresholdUsd: num(params.flyThresholdUsd),
    whaleUsd: num(params.whaleUsd),
    confidence: num(preset.confidence),
  };
}

/** One ladder's side of the exchange, free of any component so that it can be driven in tests. */
export class CalibrationExchange {
  private state: CalibrationState = { calib: null, source: null };
  private readonly listeners = new Set<() => void>();
  private symbol: string | null = null;
  private price: number | null = null;
  private tick: number | undefined;
  private calibrator: Calibrator | null = null;
  /** Bumped on every symbol change and stop, so that late answers and timers of the old
   *  symbol do nothing. */
  private generation = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;

  /** The price and tick are read when they are used, not when the symbol was set. */
  setInputs(price: number | null, tick: number | undefined): void {
    this.price = price;
    this.tick = tick;
  }

  setSymbol(symbol: string): void {
    if (symbol === this.symbol) return;
    this.stop();
    this.symbol = symbol;
    const generation = this.generation;
    if (symbol === "") return;
    serviceRequest(calibrationPath(symbol)).then(
      (reply) => {
        if (generation !== this.generation) return;
        const preset = presetFromReply(reply, this.price);
        if (preset === null) {
          this.startAuto(generation);
        } else {
          this.set({ calib: preset, source: "db" });
        }
      },
      () => {
        if (generation === this.generation) this.startAuto(generation);
      },
    );
  }

  /** Forgets the symbol: calibration cleared, pending attempts and answers dropped. */
  stop(): void {
    this.generation++;
    this.symbol = null;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (this.state.calib !== null || this.state.source !== null) {
      this.set({ calib: null, source: null });
    }
  }

  private startAuto(generation: number): void {
    let attempts = 0;
    const attempt = () => {
      this.timer = null;
      if (generation !== this.generation) return;
      attempts++;
      const result = this.calibrator?.() ?? null;
      if (result !== null && result.confidence >= MIN_STORED_CONFIDENCE) {
        this.set({ calib: result, source: "auto" });
        this.store(result);
      } else if (attempts < AUTO_ATTEMPTS) {
        this.timer = setTimeout(attempt, AUTO_INTERVAL_MS);
      }
    };
    this.timer = setTimeout(attempt, AUTO_INTERVAL_MS);
  }

  private store(calib: LadderCalibration): void {
    if (this.symbol === null || this.symbol === "") return;
    if (!(calib.confidence >= MIN_STORED_CONFIDENCE)) return;
    const body = {
      params: {
        multiplier: calib.multiplier,
        wallUsd: calib.wallUsd,
        elevatedUsd: calib.elevatedUsd,
        qtyScaleUsd: calib.qtyScaleUsd,
        flyThresholdUsd: calib.flyThresholdUsd,
        whaleUsd: calib.whaleUsd,
      },
      confidence: calib.confidence,
      priceAtWarm: this.price ?? 0,
      tickAtWarm: this.tick ?? 0,
    };
    serviceRequest(calibrationPath(this.symbol), {
      method: "POST",
      body: JSON.stringify(body),
    }).catch(() => {
      // The preset is a convenience; the ladder keeps its calibration either way.
    });
  }

  /** The ladder canvas hands over a function computing a calibration from its own warm models;
   *  the latest registration wins. */
  readonly registerCalibrator = (fn: Calibrator | null): void => {
    this.calibrator = fn;
  };

  readonly recalibrate = (tick?: number): LadderCalibration | null => {
    const result = this.calibrator?.() ?? null;
    if (result === null) return null;
    if (tick !== undefined) this.tick = tick;
    this.set({ calib: result, source: "local" });
    this.store(result);
    return result;
  };

  private set(next: CalibrationState): void {
    this.state = next;
    for (const l of [...this.listeners]) l();
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getState = (): CalibrationState => this.state;
}

export interface LadderCalibrationHandle extends CalibrationState {
  registerCalibrator: (fn: Calibrator | null) => void;
  recalibrate: (tick?: number) => LadderCalibration | null;
}

export function useLadderCalibration(
  symbol: string,
  price: number | null,
  tick?: number,
): LadderCalibrationHandle {
  const [exchange] = useState(() => new CalibrationExchange());
  useEffect(() => {
    exchange.setInputs(price, tick);
  });
  useEffect(() => {
    exchange.setSymbol(symbol);
    return () => exchange.stop();
  }, [exchange, symbol]);
  const state = useSyncExternalStore(exchange.subscribe, exchange.getState);
  return {
    calib: state.calib,
    source: state.source,
    registerCalibrator: exchange.registerCalibrator,
    recalibrate: exchange.recalibrate,
  };
}
