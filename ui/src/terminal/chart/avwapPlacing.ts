// Placing the anchored VWAP: the rail's button arms placing, and the next left press on the plot
// picks the candle under the pointer as the symbol's anchor. The press is taken in the capture
// phase so that the zoom-and-pan gestures never start a drag from it.

import { useEffect, useState, useSyncExternalStore } from "react";
import type uPlot from "uplot";
import {
  getAnchoredVwapAnchor,
  setAnchoredVwapAnchor,
  subscribeAnchoredVwapAnchor,
} from "./drawings/anchoredVwap";
import type { Candle } from "../../market/candles/klines";

/** The bar time nearest `t` (the earlier on a tie); null without bars. Times ascend. */
export function nearestBarTime(times: readonly number[], t: number): number | null {
  if (times.length === 0 || !Number.isFinite(t)) return null;
  let lo = 0;
  let hi = times.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if ((times[mid] as number) < t) lo = mid + 1;
    else hi = mid;
  }
  const after = times[lo] as number;
  const before = lo > 0 ? (times[lo - 1] as number) : undefined;
  if (before !== undefined && t - before <= after - t) return before;
  return after;
}

export interface AvwapPlacing {
  /** The symbol has an anchor. */
  set: boolean;
  placing: boolean;
  /** Clears a set anchor (ending any placing), else arms or disarms placing. */
  press: () => void;
}

export function useAvwapPlacing(
  plot: uPlot | null,
  host: HTMLElement | null,
  symbol: string,
  candles: () => readonly Candle[],
): AvwapPlacing {
  const set = useSyncExternalStore(
    subscribeAnchoredVwapAnchor,
    () => getAnchoredVwapAnchor(symbol) !== null,
  );
  // Placing belongs to the symbol it was armed on: a switch ends it.
  const [placingFor, setPlacingFor] = useState<string | null>(null);
  const placing = placingFor === symbol;

  useEffect(() => {
    if (!placing || plot === null || host === null) return;
    const onDown = (e: MouseEvent) => {
      if (e.button !== 0 || !(e.target instanceof Node) || !plot.over.contains(e.target)) return;
      e.preventDefault();
      e.stopPropagation();
      const box = plot.over.getBoundingClientRect();
      const t = plot.posToVal(e.clientX - box.left, "x");
      const time = nearestBarTime(
        candles().map((c) => c.time),
        t,
      );
      setPlacingFor(null);
      if (time !== null) setAnchoredVwapAnchor(symbol, time);
      plot.redraw(false, false);
    };
    host.addEventListener("mousedown", onDown, true);
    return () => host.removeEventListener("mousedown", onDown, true);
  }, [placing, plot, host, symbol, candles]);

  const press = () => {
    if (getAnchoredVwapAnchor(symbol) !== null) {
      setAnchoredVwapAnchor(symbol, null);
      setPlacingFor(null);
      plot?.redraw(false, false);
      return;
    }
    setPlacingFor(placing ? null : symbol);
  };
  return { set, placing, press };
}
