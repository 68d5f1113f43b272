// A read-only candle thumbnail: the chart package's candle painter without volume, cursor or
// legend, refreshed over the core's candle command every 20 s, with an optional trade plan drawn
// across it. A failed or empty load keeps the last frame: a thumbnail that blinks to an error on
// every network hiccup would be noise in a wall of them.

import { useEffect, useRef, useState } from "react";
import uPlot from "uplot";
import "uplot/dist/uPlot.min.css";
import "./grid.css";
import { candlePlugin, plotViewOf } from "@halvern/chart";
import { theme, withAlpha } from "@halvern/tokens";
import { tr } from "@halvern/ui";
// Installs the chart package's host adapter, whose colours the candle painter reads.
import "../chart/chartAdapter";
import { candleSeries } from "../chart/chartPlot";
import { fetchKlines, type Candle } from "../../market/candles/klines";
import { replayColumns } from "../replay/replayChart";
import { pnlColor } from "../../shared/format";
import {
  distanceText,
  markerLines,
  miniDecimals,
  miniHeader,
  miniPriceRange,
  nextFrame,
  type MarkerLine,
  type MiniMarkers,
} from "./miniChartModel";

export const MINI_REFRESH_MS = 20_000;
const MINI_BARS = 120;
const AXIS_FONT = "9px 'JetBrains Mono', monospace";

export interface MiniChartProps {
  symbol: string;
  interval: string;
  onPick?: (symbol: string) => void;
  /** The exchange to read from instead of the one the service resolves. */
  venue?: string;
  onRemove?: () => void;
  active?: boolean;
  markers?: MiniMarkers;
  /** No header row. */
  bare?: boolean;
  /** The plot's height when bare. */
  height?: number;
  showLabels?: boolean;
  /** Told how many bars are drawn after every load, so a host can stand in for an empty plot. */
  onBars?: (count: number) => void;
}

interface Live {
  candles: readonly Candle[];
  markers?: MiniMarkers;
  showLabels?: boolean;
}

function lineStyle(kind: MarkerLine["kind"]): { color: string; dash: number[] } {
  if (kind === "entry") return { color: theme.hi, dash: [] };
  if (kind === "sl") return { color: theme.bear, dash: [4, 3] };
  if (kind === "tp") return { color: theme.bull, dash: [4, 3] };
  return { color: theme.mid, dash: [1, 2] };
}

function paintLines(u: uPlot, live: Live): void {
  const lines = markerLines(live.markers);
  if (lines.length === 0) return;
  const v = plotViewOf(u);
  const ctx = u.ctx;
  const r = v.pxRatio;
  const entry = live.markers?.entry;
  const ref = lines.find((l) => l.kind === "entry" || l.kind === "tp" || l.kind === "sl");
  const decimals = miniDecimals(ref?.price ?? 0);
  ctx.save();
  for (const line of lines) {
    if (line.price < v.yMin || line.price > v.yMax) continue;
    const y = Math.round(v.yPos(line.price)) + 0.5;
    const { color, dash } = lineStyle(line.kind);
    ctx.strokeStyle = color;
    ctx.lineWidth = r;
    ctx.setLineDash(dash.map((d) => d * r));
    ctx.beginPath();
    ctx.moveTo(v.left, y);
    ctx.lineTo(v.left + v.width, y);
    ctx.stroke();
    if (!live.showLabels || typeof entry !== "number" || !Number.isFinite(entry)) continue;
    const text = `${line.label} ${distanceText(line.price, entry)} ${line.price.toFixed(decimals)}`;
    ctx.setLineDash([]);
    ctx.font = `${9 * r}px 'JetBrains Mono', monospace`;
    const w = ctx.measureText(text).width + 6 * r;
    const h = 12 * r;
    const x = v.left + v.width - w;
    ctx.fillStyle = withAlpha("#000000", 0.82);
    ctx.fillRect(x, y - h / 2, w, h);
    ctx.strokeRect(x, y - h / 2, w, h);
    ctx.fillStyle = color;
    ctx.textBaseline = "middle";
    ctx.fillText(text, x + 3 * r, y);
  }
  ctx.restore();
}

function createPlot(host: HTMLElement, live: { current: Live }, height: number): uPlot {
  const options: uPlot.Options = {
    width: host.clientWidth || 260,
    height: host.clientHeight || height,
    padding: [4, 0, 4, 4],
    legend: { show: false },
    cursor: { show: false },
    select: { show: false, left: 0, top: 0, width: 0, height: 0 },
    scales: {
      x: { time: true },
      y: { range: () => miniPriceRange(live.current.candles, live.current.markers) },
      vol: { range: [0, 1] },
    },
    axes: [
      { show: false },
      {
        side: 1,
        size: 46,
        gap: 2,
        font: AXIS_FONT,
        stroke: () => theme.mid,
        grid: { stroke: () => theme.line, width: 1 },
        values: (_u, splits) => {
          const d = miniDecimals(splits[splits.length - 1] ?? 0);
          return splits.map((s) => s.toFixed(d));
        },
      },
    ],
    series: candleSeries(),
    plugins: [
      candlePlugin({ style: () => "candles", showVolume: () => false }),
      { hooks: { draw: (u) => paintLines(u, live.current) } },
    ],
  };
  return new uPlot(options, [[], [], [], [], [], []], host);
}

export function MiniChart(props: MiniChartProps) {
  const { symbol, interval, venue, bare = false, height = 120 } = props;
  const hostRef = useRef<HTMLDivElement>(null);
  const plotRef = useRef<uPlot | null>(null);
  const [candles, setCandles] = useState<readonly Candle[]>([]);
  const live = useRef<Live>({ candles });
  const onBars = useRef(props.onBars);
  useEffect(() => {
    live.current = { candles, markers: props.markers, showLabels: props.showLabels };
    onBars.current = props.onBars;
  });

  // One chart and one timer per symbol, interval and venue; both go with the component.
  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    let alive = true;
    let shown: readonly Candle[] = [];
    setCandles(shown);
    const u = createPlot(host, live, bare ? height : 150);
    plotRef.current = u;
    const resize = new ResizeObserver(() => {
      const w = host.clientWidth;
      const h = host.clientHeight;
      if (w > 0 && h > 0 && (w !== u.width || h !== u.height)) u.setSize({ width: w, height: h });
    });
    resize.observe(host);
    const refresh = async () => {
      const next = await nextFrame(shown, () => fetchKlines(symbol, interval, MINI_BARS, venue));
      if (!alive || next === shown) return;
      shown = next;
      setCandles(next);
    };
    void refresh();
    const timer = window.setInterval(() => void refresh(), MINI_REFRESH_MS);
    return () => {
      alive = false;
      window.clearInterval(timer);
      resize.disconnect();
      u.destroy();
      plotRef.current = null;
    };
  }, [symbol, interval, venue, bare, height]);

  useEffect(() => {
    plotRef.current?.setData(replayColumns(candles, candles.length - 1) as uPlot.AlignedData, true);
    onBars.current?.(candles.length);
  }, [candles]);

  const m = props.markers;
  useEffect(() => {
    plotRef.current?.redraw(true, false);
  }, [m?.entry, m?.sl, m?.tp, m?.tps, m?.exit, props.showLabels]);

  const head = miniHeader(candles);
  return (
    <div
      className="ht-minichart"
      data-active={props.active ? "true" : undefined}
      data-symbol={symbol}
      data-bars={candles.length}
      onClick={() => props.onPick?.(symbol)}
    >
      {!bare && (
        <div className="ht-minichart__head">
          <span className="ht-minichart__sym">{symbol.replace(/USDT$/, "")}</span>
          <span className="ht-minichart__last">
            {head ? head.last.toFixed(miniDecimals(head.last)) : "—"}
          </span>
          <span
            className="ht-minichart__chg"
            style={head ? { color: pnlColor(head.changePct) } : {}}
          >
            {head ? `${head.changePct > 0 ? "+" : ""}${head.changePct.toFixed(2)}%` : "—"}
          </span>
          {props.onRemove && (
            <button
              type="button"
              className="ht-minichart__x"
              title={tr("Remove")}
              aria-label={tr("Remove")}
              onClick={(e) => {
                e.stopPropagation();
                props.onRemove?.();
              }}
            >
              ×
            </button>
          )}
        </div>
      )}
      <div ref={hostRef} className="ht-minichart__plot" style={bare ? { height } : undefined} />
    </div>
  );
}
