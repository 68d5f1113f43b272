// The candle chart of one symbol: it owns the candle array of the symbol and interval on view
// (loaded by ChartSeries), folds every live print into the forming bar, and repaints through the
// window's frame hub at the primary frame rate. The chart library draws nothing of its own: the
// grid, candles, volume, crosshair tags and gestures are our plugins.

import "./chartAdapter";
import "uplot/dist/uPlot.min.css";
import { useEffect, useRef, useState } from "react";
import uPlot from "uplot";
import {
  CHART_AXIS,
  axisTimeValues,
  candlePlugin,
  crossLabelsPlugin,
  frameHub,
  gridPlugin,
  priceDecimals,
  useVisibleRef,
  zoomPanPlugin,
  type PlotState,
} from "@halvern/chart";
import { tr } from "@halvern/ui";
import { listen } from "../../shared/ipc";
import { primaryFrameMs } from "../../shared/perf";
import { useFeedVenueKey } from "../../settings/marketPref";
import { getMouseGestures } from "../../settings/mouseGestures";
import {
  ChartScopeContext,
  useChartSettings,
  type ChartSettings,
} from "../../settings/chartSettings";
import { ChartSeries, type SeriesFlags } from "./chartSeries";
import { canPatchLastBar } from "./history";
import {
  CHART_INTERVALS,
  SECONDS_INTERVALS,
  TIMEFRAMES,
  isCustomInterval,
  type Candle,
} from "./klines";
import { isSecondsInterval } from "./secondsCandles";

export { CHART_INTERVALS, SECONDS_INTERVALS, TIMEFRAMES, priceDecimals };

/** The y scale with both bounds empty: the only form that makes the chart fit y again. */
export const AUTO_RANGE = { min: null, max: null } as unknown as { min: number; max: number };

/** The opening view shows this many bars, so the candle painter never merges it. */
const OPENING_BARS = 480;
const OPENING_ROOM_BARS = 20;

/** Sets the data and always repaints: data set without a scale reset does not repaint itself. */
export function applyLiveCandleData(u: uPlot, columns: uPlot.AlignedData, reset: boolean): void {
  u.setData(columns, reset);
  u.redraw(false, false);
}

export interface ChartPanelProps {
  symbol: string;
  interval: string;
  onIntervalChange?: (interval: string) => void;
  /** The host's throttled last print: stands in for the event stream while none arrives. */
  lastTradePrice?: number | null;
  lastTradeTimeSec?: number | null;
  lastTradeQty?: number;
  lastTradeSymbol?: string;
  chromeVisible?: boolean;
  settingsScope?: string;
}

let mounts = 0;

const formatPrice = (v: number) => (Number.isFinite(v) ? v.toFixed(priceDecimals(v)) : "");
const pad = (n: number) => String(n).padStart(2, "0");
const formatTime = (t: number) => {
  const d = new Date(t * 1000);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
};

/** The y range: a manual range as it stands, else the visible bars' extremes padded by 8%. */
function yRange(u: uPlot, state: PlotState, dataMin: number | null, dataMax: number | null) {
  if (state.manualY) return [state.manualY.min, state.manualY.max] as uPlot.Range.MinMax;
  const time = u.data[0];
  const high = u.data[2];
  const low = u.data[3];
  const xMin = u.scales.x?.min ?? -Infinity;
  const xMax = u.scales.x?.max ?? Infinity;
  let lo = Infinity;
  let hi = -Infinity;
  for (let i = 0; i < time.length; i++) {
    const t = time[i]!;
    if (t < xMin || t > xMax) continue;
    const l = low?.[i];
    const h = high?.[i];
    if (l != null && l > 0 && l < lo) lo = l;
    if (h != null && h > 0 && h > hi) hi = h;
  }
  if (!(hi >= lo)) {
    if (dataMin == null || dataMax == null) return [0, 1] as uPlot.Range.MinMax;
    hi = dataMax;
    lo = dataMin > 0 ? dataMin : dataMax;
  }
  let span = hi - lo;
  let pad8 = span * 0.08;
  if (span === 0) pad8 = hi * 0.002 || 1;
  lo -= pad8;
  hi += pad8;
  span = hi - lo;
  const mid = (lo + hi) / 2;
  if (mid > 0 && span / 2 < mid * 0.001) {
    lo = mid * 0.999;
    hi = mid * 1.001;
  }
  return [lo, hi] as uPlot.Range.MinMax;
}

function IntervalBar({ interval, onChange }: { interval: string; onChange: (i: string) => void }) {
  const [custom, setCustom] = useState("");
  return (
    <div className="ht-chart__intervals">
      {[...SECONDS_INTERVALS, ...CHART_INTERVALS].map((i) => (
        <button
          key={i}
          type="button"
          className={i === interval ? "ht-chart__tf ht-chart__tf--on" : "ht-chart__tf"}
          onClick={() => onChange(i)}
        >
          {i}
        </button>
      ))}
      <input
        className="ht-chart__custom"
        inputMode="numeric"
        placeholder={tr("min")}
        title={tr("Custom interval in minutes")}
        value={custom}
        onChange={(e) => setCustom(e.target.value.replace(/\D/g, ""))}
        onKeyDown={(e) => {
          if (e.key === "Enter" && custom !== "") onChange(`custom:${custom}`);
        }}
      />
      {isCustomInterval(interval) && (
        <span className="ht-chart__tf ht-chart__tf--on">{interval.slice(7)}m</span>
      )}
    </div>
  );
}

/** 24 bars along the bottom while the chart loads over bars already shown. */
export function ChartSkeleton({ text }: { text?: string }) {
  return (
    <div className="ht-chart__skeleton" aria-hidden={text === undefined}>
      {Array.from({ length: 24 }, (_, i) => (
        <span key={i} style={{ height: `${8 + ((37 * i) % 23)}%` }} />
      ))}
      {text !== undefined && <div className="ht-chart__pill">{text}</div>}
    </div>
  );
}

export function ChartPanel(props: ChartPanelProps) {
  const { symbol, interval, settingsScope, chromeVisible = true } = props;
  const hostRef = useRef<HTMLDivElement>(null);
  const visible = useVisibleRef(hostRef);
  const venue = useFeedVenueKey(symbol);
  const [settings] = useChartSettings(settingsScope);
  const settingsRef = useRef<ChartSettings>(settings);
  const [flags, setFlags] = useState<SeriesFlags>({
    loading: true,
    hasData: false,
    loadError: null,
  });
  const [series] = useState(() => new ChartSeries(setFlags));
  const plotRef = useRef<uPlot | null>(null);
  const stateRef = useRef<PlotState>({ manualY: null, userMoved: false });

  useEffect(() => {
    settingsRef.current = settings;
    plotRef.current?.redraw(false, false);
  }, [settings]);

  // The chart instance, once per mount.
  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const state = stateRef.current;
    const zoomPan = zoomPanPlugin({ state, gestures: getMouseGestures });
    const spanOf = (u: uPlot) => (u.scales.x?.max ?? 0) - (u.scales.x?.min ?? 0);
    const opts: uPlot.Options = {
      width: host.clientWidth || 600,
      height: host.clientHeight || 300,
      pxAlign: false,
      padding: [8, 0, 0, 0],
      cursor: {
        x: true,
        y: true,
        points: { show: false },
        drag: { x: false, y: false, setScale: false },
        bind: { dblclick: () => null },
      },
      select: { show: false, left: 0, top: 0, width: 0, height: 0 },
      legend: { show: false },
      scales: {
        x: { time: true },
        y: { range: (u, min, max) => yRange(u, state, min, max) },
        vol: { range: [0, 1] },
      },
      axes: [
        {
          stroke: () => CHART_AXIS.x(),
          ticks: { show: true, stroke: () => CHART_AXIS.tick(), width: 1 },
          grid: { show: false },
          font: "600 11px 'JetBrains Mono', monospace",
          space: 90,
          values: (u, splits) => axisTimeValues(splits, spanOf(u), (t) => u.valToPos(t, "x")),
        },
        {
          side: 1,
          stroke: () => CHART_AXIS.y(),
          ticks: { show: false },
          grid: { show: false },
          font: "500 11px 'JetBrains Mono', monospace",
          size: 72,
          values: (_u, splits) => splits.map(formatPrice),
        },
      ],
      series: [
        {},
        { label: "open", show: false },
        { label: "high", paths: () => null, points: { show: false } },
        { label: "low", paths: () => null, points: { show: false } },
        { label: "close", show: false },
        { label: "volume", show: false, scale: "vol" },
      ],
      plugins: [
        gridPlugin(() => settingsRef.current),
        candlePlugin({
          style: () => settingsRef.current.chartStyle,
          showVolume: () => settingsRef.current.showVolume,
        }),
        crossLabelsPlugin(() => settingsRef.current.crossLabels, formatPrice, formatTime),
        zoomPan,
      ],
    };
    const u = new uPlot(opts, [[], [], [], [], [], []], host);
    plotRef.current = u;

    // A hidden dock tab measures 0 × 0: never collapse the axes to that.
    const resize = new ResizeObserver(() => {
      const w = host.clientWidth;
      const h = host.clientHeight;
      if (w > 0 && h > 0 && (w !== u.width || h !== u.height)) u.setSize({ width: w, height: h });
    });
    resize.observe(host);

    let buffers: Float64Array[] | null = null;
    let signature = "";
    let lastTime: number | null = null;
    const id = `chart-${++mounts}`;
    const draw = () => {
      const candles: readonly Candle[] = series.candles;
      const n = candles.length;
      if (!visible.current || n === 0) return;
      const last = candles[n - 1]!;
      const sig = `${n}|${last.time}|${last.close}|${last.high}|${last.low}|${last.volume}`;
      const fit = series.pendingFit;
      if (sig === signature && !fit) return;
      signature = sig;

      let full = true;
      if (buffers === null || buffers[0]!.length !== n) {
        buffers = Array.from({ length: 6 }, () => new Float64Array(n));
      } else if (canPatchLastBar(buffers, candles, fit)) {
        full = false;
      }
      const write = (i: number, c: Candle) => {
        buffers![0]![i] = c.time;
        buffers![1]![i] = c.open;
        buffers![2]![i] = c.high;
        buffers![3]![i] = c.low;
        buffers![4]![i] = c.close;
        buffers![5]![i] = c.volume;
      };
      if (full) candles.forEach((c, i) => write(i, c));
      else write(n - 1, last);

      const xMin = u.scales.x?.min;
      const xMax = u.scales.x?.max;
      const yMax = u.scales.y?.max;
      const yMin = u.scales.y?.min;
      applyLiveCandleData(u, buffers as unknown as uPlot.AlignedData, fit);
      series.pendingFit = false;

      if (fit && n > OPENING_BARS) {
        const spacing = candles[1]!.time - candles[0]!.time;
        u.setScale("x", {
          min: candles[n - OPENING_BARS]!.time,
          max: last.time + OPENING_ROOM_BARS * spacing,
        });
      } else if (
        !fit &&
        lastTime !== null &&
        last.time > lastTime &&
        xMin != null &&
        xMax != null
      ) {
        // Follow the live edge unless the trader panned into history.
        if (lastTime >= xMin && lastTime <= xMax) {
          const grow = last.time - lastTime;
          u.setScale("x", { min: xMin + grow, max: xMax + grow });
        }
      }
      lastTime = last.time;

      const broke = (yMax != null && last.high > yMax) || (yMin != null && last.low < yMin);
      if (state.manualY === null && (fit || full || broke)) {
        requestAnimationFrame(() => {
          if (plotRef.current === u && u.scales.y?.min != null) u.setScale("y", AUTO_RANGE);
        });
      }
      host.dataset.lastBar = `${last.time},${last.open},${last.high},${last.low},${last.close}`;
    };
    const unregister = frameHub.register({
      id,
      cls: "primary",
      priority: 10,
      minIntervalMs: primaryFrameMs,
      draw,
    });
    const off = listen<unknown>("tapeTrade", (batch) => series.foldBatch(batch));

    // Back into view: the size may have changed while hidden.
    const seen = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) {
        signature = "";
        if (host.clientWidth > 0 && host.clientHeight > 0) {
          u.setSize({ width: host.clientWidth, height: host.clientHeight });
        }
      }
    });
    seen.observe(host);

    return () => {
      off();
      unregister();
      resize.disconnect();
      seen.disconnect();
      series.stop();
      u.destroy();
      plotRef.current = null;
    };
  }, [series, visible]);

  // Every switch of symbol, interval or candle venue starts a new load; no old bar is ever drawn
  // against the new interval.
  useEffect(() => {
    const u = plotRef.current;
    stateRef.current.manualY = null;
    if (u) u.setData([[], [], [], [], [], []], true);
    series.start(symbol, interval, venue);
    return () => series.stop();
  }, [series, symbol, interval, venue]);

  const { lastTradePrice, lastTradeTimeSec, lastTradeQty, lastTradeSymbol } = props;
  useEffect(() => {
    if (lastTradePrice == null || lastTradeTimeSec == null) return;
    series.foldHostPrint(lastTradeSymbol ?? symbol, lastTradePrice, lastTradeTimeSec, lastTradeQty);
  }, [series, symbol, lastTradePrice, lastTradeTimeSec, lastTradeQty, lastTradeSymbol]);

  const seconds = isSecondsInterval(interval);
  return (
    <ChartScopeContext.Provider value={settingsScope ?? null}>
      <div className="ht-chart" data-symbol={symbol} data-interval={interval}>
        {props.onIntervalChange && chromeVisible && (
          <IntervalBar interval={interval} onChange={props.onIntervalChange} />
        )}
        <div className="ht-chart__plot ht-chartbox" ref={hostRef}>
          {settings.watermark && <div className="ht-chart__watermark">{symbol}</div>}
        </div>
        {flags.loadError !== null && (
          <div className="ht-chart__error" role="alert">
            {tr("Could not load candles:")} {flags.loadError}
          </div>
        )}
        {!flags.hasData && flags.loadError === null && (
          <div className="ht-chart__cover">
            {seconds
              ? `${interval} — ${tr("building from live trades…")}`
              : tr("loading {s} candles…", { s: symbol })}
          </div>
        )}
        {flags.hasData && flags.loading && <ChartSkeleton text={tr("loading chart…")} />}
      </div>
    </ChartScopeContext.Provider>
  );
}
