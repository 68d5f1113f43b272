// The selected trade on its own candle chart: the venue's candles around the trade's lifetime,
// the trade's zone, entry and exit lines and its fills, with an interval selector, zoom and pan.

import { tr } from "@halvern/ui";
import { useEffect, useMemo, useRef, useState } from "react";
import uPlot from "uplot";
import "uplot/dist/uPlot.min.css";
import { theme } from "@halvern/tokens";
import type { Trade } from "../model";
import { candlePlugin, viewOf } from "./candlePlugin";
import {
  INTERVAL_BUTTONS,
  autoInterval,
  candleWindow,
  candlesToColumns,
  initialRange,
  loadCandles,
  priceAxisValues,
  timeAxisValues,
  type Candle,
} from "./chartMath";
import { paintTradeMarks, type TradeMarks } from "./tradeMarks";
import { zoomPanPlugin, type PriceRange } from "./zoomPanPlugin";

export const DEFAULT_FAPI_BASE = "https://fapi.binance.com";
const HEIGHT = 320;

function marksOf(t: Trade): TradeMarks {
  return {
    entry: t.entry,
    exit: t.exit,
    openTime: t.openTime,
    closeTime: t.closeTime,
    pnlUsd: t.pnlUsd,
    fills: [
      ...t.openingTrades.map((f) => ({
        side: f.side,
        price: Number(f.price),
        time: f.time,
        opening: true,
      })),
      ...t.closingTrades.map((f) => ({
        side: f.side,
        price: Number(f.price),
        time: f.time,
        opening: false,
      })),
    ],
  };
}

/** What the chart is rebuilt for: a reload of the same trade keeps it. */
function signature(t: Trade): string {
  const fills = [...t.openingTrades, ...t.closingTrades].map((f) => `${f.id ?? f.time}:${f.price}`);
  return [t.id, t.symbol, t.openTime, t.closeTime, t.entry, t.exit, t.pnlUsd, fills.join(",")].join(
    "|",
  );
}

function buildPlot(
  host: HTMLElement,
  candles: Candle[],
  marks: TradeMarks,
  range: [number, number],
) {
  const price: PriceRange = { manual: null };
  const axisFont = "10px 'JetBrains Mono', monospace";
  const opts: uPlot.Options = {
    width: host.clientWidth || 700,
    height: HEIGHT,
    legend: { show: false },
    select: { show: false, left: 0, top: 0, width: 0, height: 0 },
    cursor: { drag: { x: false, y: false, setScale: false }, bind: { dblclick: () => null } },
    scales: {
      x: { time: true },
      y: {
        range: (_u, min, max) => {
          if (price.manual) return price.manual;
          const pad = (max - min) * 0.08 || Math.abs(max) * 0.01 || 1;
          return [min - pad, max + pad];
        },
      },
      vol: { range: (_u, _min, max) => [0, max || 1] },
    },
    series: [
      {},
      { scale: "y", paths: () => null, points: { show: false } },
      { scale: "y", paths: () => null, points: { show: false } },
      { scale: "y", paths: () => null, points: { show: false } },
      { scale: "y", paths: () => null, points: { show: false } },
      { scale: "vol", paths: () => null, points: { show: false } },
      { scale: "vol", paths: () => null, points: { show: false } },
    ],
    axes: [
      {
        stroke: theme.mid,
        grid: { stroke: theme.line, width: 1 },
        size: 30,
        font: axisFont,
        values: (_u, splits) => timeAxisValues(splits),
      },
      {
        side: 1,
        scale: "y",
        stroke: theme.mid,
        grid: { stroke: theme.line, width: 1 },
        font: axisFont,
        values: (_u, splits) => priceAxisValues(splits),
        size: (_u, values) =>
          Math.max(56, 14 + 7.2 * Math.max(0, ...(values ?? []).map((v) => String(v).length))),
      },
    ],
    plugins: [
      candlePlugin({ candleType: "solid", volumePaneHeight: 0.15 }),
      { hooks: { draw: (u) => paintTradeMarks(viewOf(u), marks) } },
      // Last, so the ruler it holds is drawn over the trade's marks.
      zoomPanPlugin({ futureBars: 100, initialFutureBars: 5 }, price),
    ],
  };
  const plot = new uPlot(opts, candlesToColumns(candles) as unknown as uPlot.AlignedData, host);
  plot.setScale("x", { min: range[0], max: range[1] });
  return plot;
}

export function JournalChart({
  trade,
  fapiBase = DEFAULT_FAPI_BASE,
}: {
  trade: Trade;
  fapiBase?: string;
}) {
  const host = useRef<HTMLDivElement>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [state, setState] = useState<"loading" | "ready" | "none">("loading");
  const sig = signature(trade);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const stable = useMemo(() => trade, [sig]);
  // The chart's "now": an open position's candles run up to when the chart was opened.
  const [now] = useState(() => Date.now());
  const openTime = stable.openTime ?? stable.closeTime ?? now;
  const tf = chosen ?? autoInterval(openTime, stable.closeTime);

  useEffect(() => {
    let live = true;
    let plot: uPlot | null = null;
    let observer: ResizeObserver | null = null;
    const win = candleWindow(openTime, stable.closeTime, tf, now);
    void loadCandles(fapiBase, stable.symbol, tf, win).then((candles) => {
      if (!live || !host.current) return;
      if (candles === null) {
        setState("none");
        return;
      }
      setState("ready");
      // How many candles the chart holds, for whoever drives it from outside (the browser tests).
      host.current.dataset.candles = String(candles.length);
      plot = buildPlot(
        host.current,
        candles,
        marksOf(stable),
        initialRange(openTime, stable.closeTime, tf, now),
      );
      observer = new ResizeObserver(() => {
        if (plot && host.current)
          plot.setSize({ width: host.current.clientWidth || 700, height: HEIGHT });
      });
      observer.observe(host.current);
    });
    return () => {
      live = false;
      observer?.disconnect();
      plot?.destroy();
    };
  }, [stable, tf, fapiBase, openTime, now]);

  return (
    <div className="hj-chart">
      <div className="hj-chart__bar">
        {INTERVAL_BUTTONS.map((b) => (
          <button
            key={b}
            className={tf === b && chosen !== null ? "hj-chip hj-chip--on" : "hj-chip"}
            onClick={() => {
              setState("loading");
              setChosen(b);
            }}
          >
            {b}
          </button>
        ))}
        {chosen !== null && (
          <button
            className="hj-chip"
            onClick={() => {
              setState("loading");
              setChosen(null);
            }}
          >
            {tr("auto")}
          </button>
        )}
        {state === "loading" && <span className="hj-hint">{tr("loading…")}</span>}
      </div>
      {state === "none" ? (
        <div className="hj-empty">{tr("Chart unavailable for this instrument")}</div>
      ) : (
        <div ref={host} className="hj-chart__plot" data-interval={tf} />
      )}
    </div>
  );
}
