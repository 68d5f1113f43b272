// Everything the chart package needs from the application reaches it through one adapter, which
// the host installs once at start-up; the package never imports the application.

import { rgbOf } from "@halvern/tokens";

export interface ChartCandle {
  /** Unix seconds, bar open. */
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number;
  /** Taker-buy volume; absent means unknown, never 0. */
  buyVol?: number;
}

export interface DerivPoint {
  /** Unix seconds. */
  t: number;
  a: number;
  b: number;
  c?: number;
}

export interface BigTrade {
  time: number;
  price: number;
  usd: number;
  side: "buy" | "sell";
}

export interface ChartAdapter {
  colors: () => Readonly<Record<string, string>>;
  klines: (symbol: string, interval: string, limit: number) => Promise<ChartCandle[]>;
  dailyBars: (symbol: string, limit: number) => Promise<DerivPoint[]>;
  openInterest?: (symbol: string, period: string) => Promise<DerivPoint[]>;
  funding?: (symbol: string) => Promise<DerivPoint[]>;
  apiBase?: () => string;
  venueKey?: (symbol: string) => string;
  bigTrades?: (symbol: string) => readonly BigTrade[];
  secondaryFrameMs?: () => number;
  signalSound?: () => void;
}

let installed: ChartAdapter | null = null;

export function setChartAdapter(adapter: ChartAdapter): void {
  installed = adapter;
}

export function chartAdapter(): ChartAdapter {
  if (installed === null) throw new Error("@halvern/chart: setChartAdapter() was not called");
  return installed;
}

/** The live theme: every read goes through the adapter, so painters follow a theme switch. */
export const theme: Readonly<Record<string, string>> = new Proxy(
  {},
  { get: (_target, key) => (typeof key === "string" ? chartAdapter().colors()[key] : undefined) },
);

/** Minimum time between redraws of secondary overlays. */
export function secondaryFrameMs(): number {
  return installed?.secondaryFrameMs?.() ?? 1000 / 30;
}

export { rgbOf };

/** A plausible price tick for a symbol without exchange filters. */
export function estimateTick(price: number | null | undefined): number {
  if (price == null || !(price > 0)) return 0.01;
  if (price < 0.02) return 0.000001;
  if (price < 0.2) return 0.00001;
  if (price < 2) return 0.0001;
  if (price < 20) return 0.001;
  if (price < 500) return 0.01;
  if (price < 20000) return 0.1;
  return 1;
}
