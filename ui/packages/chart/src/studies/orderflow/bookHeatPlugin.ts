// The book heat map on the chart's canvas, painted before the candles: each visible bar's
// average resting size per bucket, filtered to the biggest cells, coloured by side or by heat,
// with the liquidity zones as dashed lines across the plot.

import type uPlot from "uplot";
import { plotViewOf } from "../../plot/uplotView";
import type { PlotView } from "../../render/plotView";
import { formatUsdShort } from "../../usdShort";
import type { StudyContext } from "../studyContext";
import { tokenColor, withAlpha } from "../style";
import {
  bookHeatGrid,
  liquidityZones,
  onBookHistory,
  topThreshold,
  touchBookHistory,
  type BookHistMinute,
} from "./bookHeat";
import { historyVenue } from "./minuteHistory";

export interface BookHeatSettings {
  bhTopPct?: string | number;
  bhMinUsd?: number;
  bhColor?: string;
  bhZones?: boolean;
  bhZoneCount?: number;
}

export interface BookHeatHolder {
  enabled: () => boolean;
  symbol: () => string;
  tfSec: () => number;
  settings: () => BookHeatSettings;
}

export interface BookHeatEnv {
  touch: (
    venue: string,
    symbol: string,
    needFrom: number,
  ) => { minutes: readonly BookHistMinute[]; version: number };
  venue: (symbol: string) => string;
  nowSec: () => number;
  onHistory: (listener: () => void) => () => void;
}

const defaultEnv: BookHeatEnv = {
  touch: touchBookHistory,
  venue: historyVenue,
  nowSec: () => Date.now() / 1000,
  onHistory: onBookHistory,
};

/** Thin background below this share of the log scale is left out when nothing filters. */
const NOISE_K = 0.15;

export function heatColor(k: number): string {
  if (k < 0.5) return withAlpha(tokenColor("info"), Math.min(1, 0.08 + 0.5 * k));
  if (k < 0.85) return withAlpha(tokenColor("warn"), Math.min(1, 0.25 + 1.2 * (k - 0.5)));
  return withAlpha(tokenColor("hi"), Math.min(1, 0.55 + 2.5 * (k - 0.85)));
}

/** The close of the last chart bar at or before `t`, or null. */
function closeAt(v: PlotView, t: number): number | null {
  const times = v.columns[0]!;
  let lo = 0;
  let hi = times.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if ((times[mid] ?? -Infinity) <= t) lo = mid + 1;
    else hi = mid;
  }
  return lo === 0 ? null : (v.columns[4]![lo - 1] ?? null);
}

export function paintBookHeat(v: PlotView, holder: BookHeatHolder, env: BookHeatEnv): void {
  if (!holder.enabled()) return;
  const symbol = holder.symbol();
  const tf = holder.tfSec();
  if (!(tf > 0)) return;
  const need = v.xMin > 0 ? v.xMin : env.nowSec() - 3600;
  const hist = env.touch(env.venue(symbol), symbol, need);
  // Eight days rebuilt every second would be wasted work: only the minutes in view go in.
  const inView = hist.minutes.filter((m) => m.t >= v.xMin - tf && m.t <= v.xMax + tf);
  const grid = bookHeatGrid(symbol, tf, inView, hist.version);
  if (grid === null || !(grid.max > 0)) return;
  const s = holder.settings();
  const topPct = Number(s.bhTopPct) || 100;
  const minUsd = Math.max(0, s.bhMinUsd ?? 0);
  const sides = s.bhColor === "sides";
  let b0 = -1;
  let b1 = -1;
  for (let b = 0; b < grid.bars.length; b++) {
    const t = grid.bars[b]!;
    if (t + tf >= v.xMin && t <= v.xMax) {
      if (b0 < 0) b0 = b;
      b1 = b;
    }
  }
  if (b0 < 0) return;
  const cut = topThreshold(grid, b0, b1, topPct);
  const lmax = Math.log1p(grid.max);
  const unfiltered = topPct >= 100 && minUsd === 0;
  const ctx = v.ctx as StudyContext;
  const pxr = v.pxRatio;
  ctx.save();
  ctx.beginPath();
  ctx.rect(v.left, v.top, v.width, v.height);
  ctx.clip();
  const bull = tokenColor("bull");
  const bear = tokenColor("bear");
  for (let b = b0; b <= b1; b++) {
    const t = grid.bars[b]!;
    const x0 = v.xPos(t - tf / 2);
    const w = v.xPos(t + tf / 2) - x0;
    const close = sides ? closeAt(v, t) : null;
    for (let r = 0; r < grid.rows; r++) {
      const size = grid.cells[b * grid.rows + r]!;
      if (size <= 0 || size < cut) continue;
      const lowP = (grid.lo + r) * grid.step;
      const price = lowP + grid.step / 2;
      if (minUsd > 0 && size * price < minUsd) continue;
      const k = Math.log1p(size) / lmax;
      if (unfiltered && k < NOISE_K) continue;
      ctx.fillStyle =
        close !== null ? withAlpha(price < close ? bull : bear, 0.06 + 0.5 * k * k) : heatColor(k);
      const yTop = v.yPos(lowP + grid.step);
      const h = v.yPos(lowP) - yTop;
      // Coarse service buckets would otherwise wall over the candles.
      if (h > 8 * pxr) {
        const band = Math.max(3 * pxr, 0.3 * h);
        ctx.fillRect(x0, yTop + (h - band) / 2, w, band);
      } else {
        ctx.fillRect(x0, yTop, w, h);
      }
    }
  }
  if (s.bhZones !== false) paintZones(v, ctx, grid, b0, b1, s);
  ctx.restore();
}

function paintZones(
  v: PlotView,
  ctx: StudyContext,
  grid: NonNullable<ReturnType<typeof bookHeatGrid>>,
  b0: number,
  b1: number,
  s: BookHeatSettings,
): void {
  const pxr = v.pxRatio;
  const closes = v.columns[4]!;
  const last = closes[closes.length - 1] ?? null;
  const bucketPx = Math.abs(v.yPos(0) - v.yPos(grid.step));
  ctx.lineWidth = Math.max(1, Math.min(4, bucketPx));
  ctx.setLineDash([6 * pxr, 4 * pxr]);
  ctx.font = `${10 * pxr}px 'JetBrains Mono', monospace`;
  ctx.textAlign = "right";
  ctx.textBaseline = "bottom";
  const right = v.left + v.width;
  for (const z of liquidityZones(grid, b0, b1, Math.max(1, Math.round(s.bhZoneCount || 5)))) {
    if (z.price < v.yMin || z.price > v.yMax) continue;
    const token = last === null ? "warn" : z.price < last ? "bull" : "bear";
    const color = withAlpha(tokenColor(token), 0.7);
    const y = v.yPos(z.price);
    ctx.strokeStyle = color;
    ctx.beginPath();
    ctx.moveTo(v.left, y);
    ctx.lineTo(right, y);
    ctx.stroke();
    ctx.fillStyle = color;
    ctx.fillText(formatUsdShort(z.avg * z.price), right - 4 * pxr, y - 2 * pxr);
  }
  ctx.setLineDash([]);
}

/** The heat map's plugin; a completed history load repaints the chart while it is shown. */
export function bookHeatPlugin(
  holder: BookHeatHolder,
  env: BookHeatEnv = defaultEnv,
): uPlot.Plugin {
  let off: (() => void) | null = null;
  return {
    hooks: {
      init: (u) => {
        off = env.onHistory(() => {
          if (holder.enabled()) u.redraw(false, false);
        });
      },
      draw: (u) => paintBookHeat(plotViewOf(u), holder, env),
      destroy: () => {
        off?.();
        off = null;
      },
    },
  };
}
