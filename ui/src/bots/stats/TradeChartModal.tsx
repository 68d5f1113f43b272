// One closed trade on its candles: the chart package's candles and volume on the chart library,
// the stop path as a dashed line, and the entry, target and exit markers. Everything shown is the
// service's replay; a reply that arrives after closing is dropped.

import { useEffect, useMemo, useRef, useState } from "react";
import uPlot from "uplot";
import "uplot/dist/uPlot.min.css";
import { candlePlugin, priceDecimals } from "@halvern/chart";
import { theme } from "@halvern/tokens";
import { Button, tr } from "@halvern/ui";
// Installs the chart package's host adapter, whose colours the candle painter reads.
import "../../terminal/chart/chartAdapter";
import { candleSeries } from "../../terminal/chart/chartPlot";
import { formatPnl, formatR } from "../../shared/format";
import { botsApi } from "../botsApi";
import { tradeSideColor, type TradeChartResponse } from "../botsTypes";
import { TradeMarkers } from "./TradeMarkers";
import { paddedRange, stopPathValues, tradePoints } from "./tradeChart";

export interface ChartTrade {
  id: string;
  instanceId: string;
  symbol: string;
  side: string;
  pnlR: number | null;
  pnlUsd: number | null;
}

const two = (n: number) => String(n).padStart(2, "0");
const hhmm = (seconds: number) => {
  const d = new Date(seconds * 1000);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
};

function createPlot(host: HTMLElement, chart: TradeChartResponse): uPlot {
  const c = chart.candles;
  const decimals = priceDecimals(c[c.length - 1]?.c ?? chart.entry);
  const options: uPlot.Options = {
    width: host.clientWidth || 800,
    height: host.clientHeight || 400,
    legend: { show: false },
    cursor: { x: true, y: true, points: { show: false }, drag: { x: false, y: false } },
    select: { show: false, left: 0, top: 0, width: 0, height: 0 },
    scales: {
      x: { time: true },
      y: { range: (u) => paddedRange(u.data[2] as number[], u.data[3] as number[]) },
      vol: { range: [0, 1] },
    },
    axes: [
      {
        stroke: () => theme.mid,
        grid: { stroke: () => theme.line, width: 1 },
        values: (_u, splits) => splits.map(hhmm),
      },
      {
        side: 1,
        size: 72,
        stroke: () => theme.mid,
        grid: { stroke: () => theme.line, width: 1 },
        values: (_u, splits) => splits.map((v) => v.toFixed(decimals)),
      },
    ],
    series: [
      ...candleSeries(),
      {
        label: "stop",
        stroke: () => theme.warn,
        width: 1.5,
        dash: [4, 3],
        points: { show: false },
        spanGaps: false,
      },
    ],
    plugins: [
      candlePlugin({ volumeFraction: 0.15, style: () => "candles", showVolume: () => true }),
    ],
  };
  return new uPlot(
    options,
    [
      c.map((k) => k.t),
      c.map((k) => k.o),
      c.map((k) => k.h),
      c.map((k) => k.l),
      c.map((k) => k.c),
      c.map((k) => k.v),
      stopPathValues(chart),
    ],
    host,
  );
}

function Plot({ chart }: { chart: TradeChartResponse }) {
  const hostRef = useRef<HTMLDivElement>(null);
  const [plot, setPlot] = useState<uPlot | null>(null);
  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const u = createPlot(host, chart);
    setPlot(u);
    const resize = new ResizeObserver(() => {
      const w = host.clientWidth;
      const h = host.clientHeight;
      if (w > 0 && h > 0 && (w !== u.width || h !== u.height)) u.setSize({ width: w, height: h });
    });
    resize.observe(host);
    return () => {
      resize.disconnect();
      u.destroy();
      setPlot(null);
    };
  }, [chart]);
  const points = useMemo(() => tradePoints(chart, { bull: theme.bull, bear: theme.bear }), [chart]);
  return (
    <div ref={hostRef} data-trade-chart style={{ flex: 1, minHeight: 0 }}>
      <TradeMarkers chart={plot} ready={plot !== null} points={points} />
    </div>
  );
}

export interface TradeChartModalProps {
  trade: ChartTrade;
  onClose: () => void;
}

export function TradeChartModal({ trade, onClose }: TradeChartModalProps) {
  const [chart, setChart] = useState<TradeChartResponse | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let open = true;
    botsApi.getTradeChart(trade.instanceId, trade.id).then(
      (reply) => open && setChart(reply),
      (e: unknown) => open && setError(e instanceof Error ? e.message : String(e)),
    );
    return () => {
      open = false;
    };
  }, [trade.instanceId, trade.id]);

  const warnings: string[] = [];
  if (chart && !chart.hasLevels)
    warnings.push(tr("entry/takes were not saved for this trade — candles only"));
  if (chart?.hasLevels && !chart.fullyCovered)
    warnings.push(tr("candle history for this period is incomplete — markers may be off"));
  if (chart?.hasLevels && chart.reconciled === false)
    warnings.push(tr("replay diverged from what the core actually reported — check manually"));

  let body;
  if (error !== null) body = <div style={{ color: "var(--bear)" }}>{error}</div>;
  else if (chart === null) body = <div>{tr("loading…")}</div>;
  else if (chart.candles.length === 0) body = <div>{tr("no candle data for this period")}</div>;
  else body = <Plot chart={chart} />;

  return (
    <div
      data-trade-chart-backdrop
      onClick={onClose}
      style={{
        position: "fixed",
        inset: 0,
        background: "rgba(0, 0, 0, 0.6)",
        display: "grid",
        placeItems: "center",
        zIndex: 50,
      }}
    >
      <div
        data-trade-chart-box
        onClick={(e) => e.stopPropagation()}
        style={{
          width: "86vw",
          height: "78vh",
          background: "var(--bg)",
          border: "1px solid var(--line)",
          borderRadius: 6,
          display: "flex",
          flexDirection: "column",
          gap: 6,
          padding: 8,
        }}
      >
        <header style={{ display: "flex", gap: 10, alignItems: "center", flexWrap: "wrap" }}>
          <strong>{trade.symbol}</strong>
          <span style={{ color: tradeSideColor(trade.side) }}>{trade.side}</span>
          <span>{trade.pnlR === null ? "—" : formatR(trade.pnlR)}</span>
          {trade.pnlUsd !== null && <span>{formatPnl(trade.pnlUsd).text}$</span>}
          {chart?.closeReason && (
            <span>{tr("closed: {reason}", { reason: chart.closeReason })}</span>
          )}
          <span style={{ flex: 1 }} />
          <Button size="sm" variant="ghost" onClick={onClose}>
            {tr("close")}
          </Button>
        </header>
        {warnings.map((w) => (
          <div key={w} data-trade-chart-warning style={{ color: "var(--warn)", fontSize: 12 }}>
            {w}
          </div>
        ))}
        {body}
      </div>
    </div>
  );
}
