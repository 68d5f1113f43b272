// The chart instance of a chart panel (the library configured with our plugins, axes and y range)
// and its repaint: one frame-hub draw that patches only the forming bar while it can, fits the
// view after a switch and follows the live edge. Kept apart from React so that the benchmark in
// Chromium drives exactly this code.

import uPlot from "uplot";
import {
  CHART_AXIS,
  autoFitY,
  axisTimeValues,
  candlePlugin,
  crossLabelsPlugin,
  gridPlugin,
  hoverBandPlugin,
  indicatorPlugin,
  levelSourcesPlugin,
  priceDecimals,
  sessionsPlugin,
  studiesPlugin,
  zoomPanPlugin,
  type ChartCandle,
  type ChartGestures,
  type PlotState,
  type StudyInstance,
} from "@halvern/chart";
import type { ChartSettings } from "../../prefs/chartSettings";
import { modifierMatches } from "../../prefs/mouseGestures";
import { canPatchLastBar } from "./history";
import type { Candle } from "../../market/candles/klines";

/** The opening view shows this many bars, so the candle painter never merges it. */
const OPENING_BARS = 480;
const OPENING_ROOM_BARS = 20;

/** The opening x window of a series: its last 480 bars and room right of the last one, 12 % of
 *  the bars shown (2 bars at least, 20 at most; a bar's spacing is the second time less the
 *  first), as the reset view leaves. A fixed 20 bars of room left a short series (a new chart's
 *  first bars, a custom interval) in the left part of the plot before an empty future. */
export function openingWindow(
  candles: readonly { time: number }[],
): { min: number; max: number } | null {
  const n = candles.length;
  if (n < 2) return null;
  const spacing = candles[1]!.time - candles[0]!.time;
  const shown = Math.min(OPENING_BARS, n);
  const room = Math.min(OPENING_ROOM_BARS, Math.max(2, Math.round(shown * 0.12)));
  return { min: candles[n - shown]!.time, max: candles[n - 1]!.time + room * spacing };
}

/** Sets the data and always repaints: data set without a scale reset does not repaint itself. */
export function applyLiveCandleData(u: uPlot, columns: uPlot.AlignedData, reset: boolean): void {
  u.setData(columns, reset);
  u.redraw(false, false);
}

export const formatPrice = (v: number) => (Number.isFinite(v) ? v.toFixed(priceDecimals(v)) : "");
const pad = (n: number) => String(n).padStart(2, "0");
export const formatTime = (t: number) => {
  const d = new Date(t * 1000);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
};

/** A manual range as it stands, else the visible bars' extremes padded by 8%. */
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
  const span = hi - lo;
  const margin = span === 0 ? hi * 0.002 || 1 : span * 0.08;
  lo -= margin;
  hi += margin;
  const mid = (lo + hi) / 2;
  if (mid > 0 && (hi - lo) / 2 < mid * 0.001) {
    lo = mid * 0.999;
    hi = mid * 1.001;
  }
  return [lo, hi] as uPlot.Range.MinMax;
}

/** The series of time, open, high, low, close and volume columns: high and low feed the
 *  library's own auto-range, the candle plugin paints the bars, volume has a scale of its own. */
export function candleSeries(): uPlot.Series[] {
  return [
    {},
    { label: "open", show: false },
    { label: "high", paths: () => null, points: { show: false } },
    { label: "low", paths: () => null, points: { show: false } },
    { label: "close", show: false },
    { label: "volume", show: false, scale: "vol" },
  ];
}

/** Places in the paint order kept for overlays that bring their own plugin. */
export type OverlaySlot =
  | "liquidationHeat"
  | "bookHeat"
  | "footprintUnder"
  | "footprintOver"
  | "magnifier"
  | "volumeNodes"
  | "gravity"
  | "globalLevels"
  | "weisWave"
  | "springUtad"
  | "accumulation"
  | "pivotZones"
  | "orderBlocks"
  | "tpo"
  | "bsuBpu";

/** What the price pane's studies read, as live getters. */
export interface StudyHost {
  studies: () => readonly StudyInstance[];
  candles: () => readonly ChartCandle[];
  symbol: () => string;
  /** The symbol's anchored-VWAP candle time, or null. */
  anchor: () => number | null;
  /** Level sources are marked only on the focused chart. */
  active: () => boolean;
}

export interface ChartPlotOptions {
  state: PlotState;
  settings: () => ChartSettings;
  gestures: () => ChartGestures;
  studies?: StudyHost;
  slots?: Partial<Record<OverlaySlot, uPlot.Plugin>>;
  /** Bars the footprint draws: the candle painter skips them. */
  ownedByFootprint?: (time: number) => boolean;
}

/** The panel's plugins in paint order, the one place that order is kept: what is drawn later
 *  lies on top, and the level-source marks come last so they see every overlay's lines. */
export function chartPlugins(opts: ChartPlotOptions): uPlot.Plugin[] {
  const { state, settings, studies } = opts;
  const slot = (k: OverlaySlot) => (opts.slots?.[k] ? [opts.slots[k]] : []);
  const studyPlugins = (make: (h: StudyHost) => uPlot.Plugin) =>
    studies === undefined ? [] : [make(studies)];
  return [
    gridPlugin(settings),
    ...slot("liquidationHeat"),
    ...slot("bookHeat"),
    ...studyPlugins(() =>
      sessionsPlugin(() => {
        const s = settings();
        return {
          on: s.showSessions,
          enabled: { sessAsia: s.sessAsia, sessLondon: s.sessLondon, sessNy: s.sessNy },
          labels: s.sessLabels,
        };
      }),
    ),
    ...slot("footprintUnder"),
    candlePlugin({
      style: () => settings().chartStyle,
      showVolume: () => settings().showVolume,
      ownedByFootprint: opts.ownedByFootprint,
    }),
    ...slot("footprintOver"),
    ...slot("magnifier"),
    ...studyPlugins((h) =>
      indicatorPlugin(() => {
        const s = settings();
        return {
          showVwap: s.showVwap,
          vwapPeriod: s.vwapPeriod,
          showVwapWeekly: s.showVwapWeekly,
          showVwapMonthly: s.showVwapMonthly,
          showPrevLevels: s.showPrevLevels,
          anchorTs: h.anchor(),
        };
      }),
    ),
    ...studyPlugins((h) => studiesPlugin(h.studies, h.candles, h.symbol)),
    crossLabelsPlugin(() => settings().crossLabels, formatPrice, formatTime),
    hoverBandPlugin(),
    zoomPanPlugin({ state, gestures: opts.gestures, modifierHeld: modifierMatches }),
    ...slot("volumeNodes"),
    ...slot("gravity"),
    ...slot("globalLevels"),
    ...slot("weisWave"),
    ...slot("springUtad"),
    ...slot("accumulation"),
    ...slot("pivotZones"),
    ...slot("orderBlocks"),
    ...slot("tpo"),
    ...slot("bsuBpu"),
    ...studyPlugins((h) => levelSourcesPlugin({ active: h.active })),
  ];
}

/** The chart instance in `host`, sized to it (600 × 300 while it measures nothing). */
export function createChartPlot(host: HTMLElement, opts: ChartPlotOptions): uPlot {
  const { state } = opts;
  const spanOf = (u: uPlot) => (u.scales.x?.max ?? 0) - (u.scales.x?.min ?? 0);
  const options: uPlot.Options = {
    width: host.clientWidth || 600,
    height: host.clientHeight || 300,
    pxAlign: false,
    // No left padding: the plot runs to the panel edge under the floating rail.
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
    series: candleSeries(),
    plugins: chartPlugins(opts),
  };
  return new uPlot(options, [[], [], [], [], [], []], host);
}

/** One chart's repaint. `draw` does nothing when the bars did not change and no fit is due. */
export class ChartRepainter {
  private buffers: Float64Array[] | null = null;
  private signature = "";
  private lastTime: number | null = null;

  constructor(
    private readonly u: uPlot,
    private readonly state: PlotState,
    private readonly frame: (cb: () => void) => void = (cb) => requestAnimationFrame(() => cb()),
  ) {}

  /** The next draw repaints whatever the signature says (the size changed while hidden). */
  invalidate(): void {
    this.signature = "";
  }

  /** Paints the bars; answers the last painted bar, or null when nothing was painted. The paint
   *  happens inside this call (the library would otherwise defer it to a microtask), so the
   *  frame hub's budget sees what the chart really cost. */
  draw(candles: readonly Candle[], fit: boolean): Candle | null {
    let painted: Candle | null = null;
    this.u.batch(() => {
      painted = this.paint(candles, fit);
    });
    return painted;
  }

  private paint(candles: readonly Candle[], fit: boolean): Candle | null {
    const u = this.u;
    const n = candles.length;
    if (n === 0) return null;
    const last = candles[n - 1]!;
    const sig = `${n}|${last.time}|${last.close}|${last.high}|${last.low}|${last.volume}`;
    if (sig === this.signature && !fit) return null;
    this.signature = sig;

    let full = true;
    if (this.buffers === null || this.buffers[0]!.length !== n) {
      this.buffers = Array.from({ length: 6 }, () => new Float64Array(n));
    } else if (canPatchLastBar(this.buffers, candles, fit)) {
      full = false;
    }
    const b = this.buffers;
    const write = (i: number, c: Candle) => {
      b[0]![i] = c.time;
      b[1]![i] = c.open;
      b[2]![i] = c.high;
      b[3]![i] = c.low;
      b[4]![i] = c.close;
      b[5]![i] = c.volume;
    };
    if (full) candles.forEach((c, i) => write(i, c));
    else write(n - 1, last);

    const xMin = u.scales.x?.min;
    const xMax = u.scales.x?.max;
    const yMin = u.scales.y?.min;
    const yMax = u.scales.y?.max;
    applyLiveCandleData(u, b as unknown as uPlot.AlignedData, fit);

    const prev = this.lastTime;
    // Every fit leaves room right of the last bar, short series too (a custom interval folds its
    // base bars into fewer than the opening count): the library's own fit puts the last bar on
    // the very edge, where a zoom about a point left of it pushes the live bar out of view and the
    // live edge is no longer followed.
    const opening = fit ? openingWindow(candles) : null;
    if (opening !== null) {
      u.setScale("x", opening);
    } else if (!fit && prev !== null && last.time > prev && xMin != null && xMax != null) {
      // Follow the live edge unless the trader panned into history.
      if (prev >= xMin && prev <= xMax) {
        const grow = last.time - prev;
        u.setScale("x", { min: xMin + grow, max: xMax + grow });
      }
    }
    this.lastTime = last.time;

    const broke = (yMax != null && last.high > yMax) || (yMin != null && last.low < yMin);
    if (this.state.manualY === null && (fit || full || broke)) {
      // After the x change has been committed.
      this.frame(() => {
        if (this.state.manualY === null && u.scales.y?.min != null) autoFitY(u, this.state);
      });
    }
    return last;
  }
}
