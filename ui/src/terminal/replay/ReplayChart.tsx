// The trainer's candle chart: the chart package's candle painter on the chart library, with the
// hidden future left empty, the work zone under the bars and the cursor, entry, stop and target
// lines over them. In select mode a drag sets the zone; a release over the plot that ends no drag
// reports the price under the pointer. Only a release over the plot counts: a release elsewhere
// in the window (on a card's button, say) would otherwise set a stop at a meaningless price.

import { useEffect, useRef } from "react";
import uPlot from "uplot";
import "uplot/dist/uPlot.min.css";
import { candlePlugin, plotViewOf } from "@halvern/chart";
import { theme } from "@halvern/tokens";
// Installs the chart package's host adapter, whose colours the candle painter reads.
import "../chart/chartAdapter";
import { candleSeries } from "../chart/chartPlot";
import type { Candle } from "../../market/candles/klines";
import {
  axisPrice,
  dragZone,
  paintMarkers,
  paintZone,
  priceRange,
  replayColumns,
  type ChartMode,
  type Markers,
  type Zone,
} from "./replayChart";

export interface ReplayChartProps {
  candles: readonly Candle[];
  revealUpTo: number;
  zone: Zone;
  cursor: number;
  markers: Markers;
  mode: ChartMode;
  onZoneChange: (start: number, end: number) => void;
  onPriceClick: (price: number) => void;
}

/** One thousand bars at most are loaded; none of them is ever merged with its neighbour. */
const MAX_BARS = 1000;
/** Small enough for 62000.00 to fit the 60 px price axis. */
const AXIS_FONT = "500 10px 'JetBrains Mono', monospace";

function createPlot(host: HTMLElement, live: { current: ReplayChartProps }): uPlot {
  const times = (u: uPlot) => u.data[0] as number[];
  const overlay: uPlot.Plugin = {
    hooks: {
      drawClear: (u) => paintZone(plotViewOf(u), times(u), live.current.zone),
      draw: (u) => {
        const p = live.current;
        paintMarkers(plotViewOf(u), times(u), p.mode === "replay" ? p.cursor : null, p.markers, {
          acc: theme.acc,
          hi: theme.hi,
          bull: theme.bull,
          bear: theme.bear,
        });
        // The plot's scales and lines for whoever drives the chart from outside (the browser
        // and desktop tests).
        const y = u.scales.y;
        const x = u.scales.x;
        host.dataset.scale = [x?.min, x?.max, y?.min, y?.max].join(",");
        host.dataset.markers = [p.markers.entry, p.markers.sl, p.markers.tp].join(",");
      },
    },
  };
  const options: uPlot.Options = {
    width: host.clientWidth || 600,
    height: host.clientHeight || 300,
    padding: [8, 0, 0, 8],
    legend: { show: false },
    cursor: {
      x: true,
      y: true,
      points: { show: false },
      drag: { x: false, y: false, setScale: false },
      bind: { dblclick: () => null },
    },
    select: { show: false, left: 0, top: 0, width: 0, height: 0 },
    scales: {
      x: { time: true },
      y: {
        range: (u) => priceRange(u.data[2] as (number | null)[], u.data[3] as (number | null)[]),
      },
      vol: { range: [0, 1] },
    },
    axes: [
      {
        stroke: () => theme.mid,
        grid: { stroke: () => theme.line, width: 1 },
        font: AXIS_FONT,
      },
      {
        side: 1,
        size: 60,
        gap: 3,
        font: AXIS_FONT,
        stroke: () => theme.mid,
        grid: { stroke: () => theme.line, width: 1 },
        values: (_u, splits) => splits.map(axisPrice),
      },
    ],
    series: candleSeries(),
    plugins: [
      candlePlugin({
        volumeFraction: 0.12,
        maxVisible: MAX_BARS,
        style: () => "candles",
        showVolume: () => true,
      }),
      overlay,
    ],
  };
  return new uPlot(options, [[], [], [], [], [], []], host);
}

export function ReplayChart(props: ReplayChartProps) {
  const hostRef = useRef<HTMLDivElement>(null);
  const plotRef = useRef<uPlot | null>(null);
  const live = useRef(props);
  useEffect(() => {
    live.current = props;
  });

  // The chart, its size and its pointer rules, once per mount.
  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const u = createPlot(host, live);
    plotRef.current = u;
    const resize = new ResizeObserver(() => {
      const w = host.clientWidth;
      const h = host.clientHeight;
      if (w > 0 && h > 0 && (w !== u.width || h !== u.height)) u.setSize({ width: w, height: h });
    });
    resize.observe(host);

    const lastBar = () => (u.data[0] as number[]).length - 1;
    const barAt = (clientX: number) => {
      const i = u.posToIdx(clientX - u.over.getBoundingClientRect().left);
      return Math.max(0, Math.min(lastBar(), i));
    };
    let anchor: number | null = null;
    const onDown = (e: MouseEvent) => {
      if (e.button !== 0 || live.current.mode !== "select" || lastBar() < 0) return;
      e.preventDefault();
      anchor = barAt(e.clientX);
    };
    const onMove = (e: MouseEvent) => {
      if (anchor === null) return;
      const p = live.current;
      const next = dragZone(p.zone, anchor, barAt(e.clientX));
      if (next !== p.zone && (next.start !== p.zone.start || next.end !== p.zone.end)) {
        p.onZoneChange(next.start, next.end);
      }
    };
    const onUp = (e: MouseEvent) => {
      if (anchor !== null) {
        anchor = null;
        return;
      }
      if (!(e.target instanceof Node) || !u.over.contains(e.target)) return;
      const price = u.posToVal(e.clientY - u.over.getBoundingClientRect().top, "y");
      if (Number.isFinite(price)) live.current.onPriceClick(price);
    };
    const stop = (e: MouseEvent) => e.stopPropagation();
    u.over.addEventListener("mousedown", onDown);
    u.over.addEventListener("click", stop);
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    return () => {
      u.over.removeEventListener("mousedown", onDown);
      u.over.removeEventListener("click", stop);
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
      resize.disconnect();
      u.destroy();
      plotRef.current = null;
    };
  }, []);

  const { candles, revealUpTo, mode, zone, cursor, markers } = props;

  // New bars or a new revealed bar: new data, new scales.
  useEffect(() => {
    const u = plotRef.current;
    if (!u) return;
    const shown = mode === "select" ? candles.length - 1 : revealUpTo;
    u.setData(replayColumns(candles, shown) as uPlot.AlignedData, true);
  }, [candles, revealUpTo, mode]);

  // The overlays alone: a repaint on the scales as they are.
  useEffect(() => {
    plotRef.current?.redraw(false, false);
  }, [zone.start, zone.end, cursor, markers.entry, markers.sl, markers.tp, mode]);

  return <div ref={hostRef} className="ht-replay__chart" />;
}
