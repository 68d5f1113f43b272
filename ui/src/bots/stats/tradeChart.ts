// One closed trade replayed on its candles: the stop path as a series aligned to the candle
// times, the marker points (entry, hit targets, exit) and where the markers land in the plot so
// that two on the same bar never hide each other.

import type { TradeChartResponse } from "../botsTypes";

export interface TradePoint {
  /** Seconds. */
  time: number | null;
  price: number | null;
  label: string;
  color: string;
  icon: string;
}

/** A candle at a stop-path point's time takes its price, later candles carry it forward; candles
 *  outside the trade show no value. */
export function stopPathValues(
  chart: Pick<TradeChartResponse, "candles" | "slPath" | "openTs" | "closeTs">,
): (number | null)[] {
  const byTime = new Map(chart.slPath.map((p) => [p.ts, p.price]));
  let current: number | null = null;
  return chart.candles.map((c) => {
    const moved = byTime.get(c.t);
    if (moved !== undefined) current = moved;
    return c.t < chart.openTs || c.t > chart.closeTs ? null : current;
  });
}

/** Where the exit is drawn: the last target for a target exit (the entry with none), else the
 *  last stop-path price at or before the close, else the initial stop. */
export function exitPrice(chart: TradeChartResponse): number {
  if (chart.closeReason?.toUpperCase().startsWith("TP")) {
    return chart.tps.length > 0 ? (chart.tps[chart.tps.length - 1]?.price as number) : chart.entry;
  }
  let price: number | null = null;
  let at = -Infinity;
  for (const p of chart.slPath) {
    if (p.ts <= chart.closeTs && p.ts >= at) {
      price = p.price;
      at = p.ts;
    }
  }
  return price ?? chart.sl;
}

export interface MarkerColors {
  bull: string;
  bear: string;
}

/** The markers, only when the run recorded the trade's levels. */
export function tradePoints(chart: TradeChartResponse, colors: MarkerColors): TradePoint[] {
  if (!chart.hasLevels) return [];
  const long = chart.side === "LONG";
  const points: TradePoint[] = [
    {
      time: chart.openTs,
      price: chart.entry,
      label: "ENTRY",
      color: long ? colors.bull : colors.bear,
      icon: long ? "▲" : "▼",
    },
  ];
  const hitTimes = [chart.hits?.tp1Ts, chart.hits?.tp2Ts, chart.hits?.tp3Ts];
  chart.tps.slice(0, 3).forEach((tp, i) => {
    if (!tp.hit) return;
    points.push({
      time: hitTimes[i] ?? null,
      price: tp.price,
      label: `TP${i + 1}`,
      color: colors.bull,
      icon: "●",
    });
  });
  if (chart.closeReason) {
    points.push({
      time: chart.closeTs,
      price: exitPrice(chart),
      label: chart.closeReason,
      color: chart.pnlR >= 0 ? colors.bull : colors.bear,
      icon: "✖",
    });
  }
  return points;
}

/** The price range padded by 8% of the span on each side; 0 to 1 with no data, a zero span pads
 *  by 1. */
export function paddedRange(highs: readonly number[], lows: readonly number[]): [number, number] {
  const all = [...highs, ...lows].filter(Number.isFinite);
  if (all.length === 0) return [0, 1];
  const lo = Math.min(...all);
  const hi = Math.max(...all);
  const pad = hi > lo ? (hi - lo) * 0.08 : 1;
  return [lo - pad, hi + pad];
}

/** The open time of the bar a moment falls in (the last bar at or before it), so that a marker
 *  sits on its bar: a moment inside the newest bar lies past the time scale's end, which stops at
 *  that bar's open. A moment before every bar stays as it is. */
export function barTime(times: readonly number[], t: number): number {
  let lo = 0;
  let hi = times.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if ((times[mid] as number) <= t) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found < 0 ? t : (times[found] as number);
}

export interface PlotRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface PlacedMarker {
  x: number;
  y: number;
  point: TradePoint;
}

export const MARKER_NEAR_PX = 14;
export const MARKER_STEP_PX = 16;
const MARKER_MAX_MOVES = 6;
const MARKER_EDGE_PX = 2;

/** Pixels of each point with a time and a price; points more than 2 px outside the plot are
 *  left out, and one within 14 px of a placed marker both ways moves up 16 px, at most 6 times. */
export function placeMarkers(
  points: readonly TradePoint[],
  toX: (time: number) => number,
  toY: (price: number) => number,
  plot: PlotRect,
): PlacedMarker[] {
  const placed: PlacedMarker[] = [];
  for (const point of points) {
    if (point.time === null || point.price === null) continue;
    const x = toX(point.time);
    let y = toY(point.price);
    if (
      !Number.isFinite(x) ||
      !Number.isFinite(y) ||
      x < plot.left - MARKER_EDGE_PX ||
      x > plot.left + plot.width + MARKER_EDGE_PX ||
      y < plot.top - MARKER_EDGE_PX ||
      y > plot.top + plot.height + MARKER_EDGE_PX
    )
      continue;
    for (let moves = 0; moves < MARKER_MAX_MOVES; moves++) {
      const clash = placed.some(
        (m) => Math.abs(m.x - x) <= MARKER_NEAR_PX && Math.abs(m.y - y) <= MARKER_NEAR_PX,
      );
      if (!clash) break;
      y -= MARKER_STEP_PX;
    }
    placed.push({ x, y, point });
  }
  return placed;
}
