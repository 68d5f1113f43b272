// Two price-pane overlays computed from the candles: the VWAP family with the previous-period
// levels, and the trading-session bands drawn under the candles.

import type uPlot from "uplot";
import { plotInsetX } from "../render/axisTags";
import { lineSourceInit } from "./levelSources";
import type { StudyContext } from "./studyContext";
import { rgbOfToken } from "./paint";
import { mondayWeekKey, periodKeyFn, utcDayKey, utcMonthKey, asCalPeriod } from "./periods";
import { tokenColor, withAlpha } from "./style";
import type { Values } from "./types";
import {
  anchoredVwap,
  dropPartialFirstSession,
  previousLevels,
  sessionVwap,
  type PrevLevel,
  type VwapResult,
} from "./vwap";

export interface IndicatorConfig {
  showVwap: boolean;
  vwapPeriod?: string;
  showVwapWeekly: boolean;
  showVwapMonthly: boolean;
  showPrevLevels: boolean;
  /** Unix seconds of this symbol's anchored-VWAP candle, or null. */
  anchorTs: number | null;
  /** CSS px the host's floating left rail covers: the level labels start right of it. */
  labelInset?: number;
}

interface Bar {
  time: number;
  high: number;
  low: number;
  close: number;
  volume: number;
}

function barsOf(u: uPlot): Bar[] {
  const [t, , h, l, c, v] = u.data as unknown as (
    ArrayLike<number | null | undefined> | undefined
  )[];
  const n = t?.length ?? 0;
  const out: Bar[] = new Array(n);
  for (let i = 0; i < n; i++) {
    const close = c?.[i] ?? 0;
    out[i] = {
      time: t![i] ?? 0,
      high: h?.[i] ?? close,
      low: l?.[i] ?? close,
      close,
      volume: v?.[i] ?? 0,
    };
  }
  return out;
}

function pxRatio(): number {
  return typeof devicePixelRatio === "number" && devicePixelRatio > 0 ? devicePixelRatio : 1;
}

interface Built {
  day: VwapResult | null;
  week: VwapResult | null;
  month: VwapResult | null;
  anchored: VwapResult | null;
  prev: PrevLevel[];
  times: number[];
}

export function indicatorPlugin(config: () => IndicatorConfig): uPlot.Plugin {
  let cacheTimes: unknown = null;
  let cacheLen = -1;
  let cacheLast = NaN;
  let cacheSig = "";
  let cacheAnchor: number | null = null;
  let built: Built | null = null;

  function rebuild(u: uPlot, cfg: IndicatorConfig): Built | null {
    const times = u.data[0] as ArrayLike<number> | undefined;
    if (times === undefined || times.length < 2) return null;
    const n = times.length;
    const close = (u.data[4] as ArrayLike<number | null>)?.[n - 1];
    const vol = (u.data[5] as ArrayLike<number | null>)?.[n - 1];
    const sig = [
      cfg.showVwap,
      cfg.showVwapWeekly,
      cfg.showVwapMonthly,
      cfg.showPrevLevels,
      cfg.anchorTs !== null,
      cfg.vwapPeriod ?? "day",
      close,
      vol,
    ].join("|");
    if (
      built !== null &&
      times === cacheTimes &&
      n === cacheLen &&
      times[n - 1] === cacheLast &&
      cfg.anchorTs === cacheAnchor &&
      sig === cacheSig
    ) {
      return built;
    }
    cacheTimes = times;
    cacheLen = n;
    cacheLast = times[n - 1]!;
    cacheAnchor = cfg.anchorTs;
    cacheSig = sig;
    const bars = barsOf(u);
    const by = (key: (t: number) => number) =>
      dropPartialFirstSession(sessionVwap(bars, key), bars, key);
    built = {
      day: cfg.showVwap ? by(periodKeyFn(asCalPeriod(cfg.vwapPeriod))) : null,
      week: cfg.showVwapWeekly ? by(mondayWeekKey) : null,
      month: cfg.showVwapMonthly ? by(utcMonthKey) : null,
      // An anchor older than the loaded history is not drawn until enough history is loaded.
      anchored:
        cfg.anchorTs !== null && cfg.anchorTs >= bars[0]!.time
          ? anchoredVwap(bars, cfg.anchorTs)
          : null,
      prev: cfg.showPrevLevels ? previousLevels(bars) : [],
      times: bars.map((b) => b.time),
    };
    return built;
  }

  const anyOn = (c: IndicatorConfig) =>
    c.showVwap || c.showVwapWeekly || c.showVwapMonthly || c.showPrevLevels || c.anchorTs !== null;

  return {
    hooks: {
      init: [
        lineSourceInit("prevLevels", () =>
          config().showPrevLevels && built !== null
            ? built.prev.map((p) => ({
                price: p.price,
                times: [p.time],
                label: p.label,
                rgb: rgbOfToken(p.color),
              }))
            : [],
        ),
      ],
      draw: [
        (u) => {
          const cfg = config();
          if (!anyOn(cfg)) return;
          const b = rebuild(u, cfg);
          if (b === null) return;
          paintIndicators(u, b, cfg);
        },
      ],
    },
  };
}

function paintIndicators(u: uPlot, b: Built, cfg: IndicatorConfig): void {
  const ctx = u.ctx as unknown as StudyContext;
  const px = pxRatio();
  const { left, top, width, height } = u.bbox;
  const xs = u.scales.x!;
  const lo = xs.min ?? 0;
  const hi = xs.max ?? 0;
  let i0 = 0;
  while (i0 < b.times.length - 1 && b.times[i0 + 1]! < lo) i0++;
  let i1 = b.times.length - 1;
  while (i1 > 0 && b.times[i1 - 1]! > hi) i1--;
  const x = (i: number) => u.valToPos(b.times[i]!, "x", true);
  const y = (v: number) => u.valToPos(v, "y", true);
  const line = (vals: Values, color: string, w: number) => {
    ctx.beginPath();
    let open = false;
    for (let i = i0; i <= i1; i++) {
      const v = vals[i];
      if (v == null) {
        open = false;
        continue;
      }
      if (open) ctx.lineTo(x(i), y(v));
      else ctx.moveTo(x(i), y(v));
      open = true;
    }
    ctx.strokeStyle = color;
    ctx.lineWidth = w * px;
    ctx.stroke();
  };
  ctx.save();
  ctx.beginPath();
  ctx.rect(left, top, width, height + 2);
  ctx.clip();
  if (b.day !== null) {
    const band = withAlpha(tokenColor("mid"), 0.35);
    line(b.day.upper, band, 1);
    line(b.day.lower, band, 1);
    line(b.day.vwap, tokenColor("warn"), 1.4);
  }
  if (b.week !== null) line(b.week.vwap, withAlpha(tokenColor("hi"), 0.85), 1.4);
  if (b.month !== null) line(b.month.vwap, withAlpha(tokenColor("mid"), 0.9), 1.4);
  if (b.anchored !== null && cfg.anchorTs !== null) {
    const bull = tokenColor("bull");
    line(b.anchored.vwap, withAlpha(bull, 0.9), 1.4);
    if (cfg.anchorTs >= lo && cfg.anchorTs <= hi) {
      const ax = u.valToPos(cfg.anchorTs, "x", true);
      ctx.setLineDash([2 * px, 2 * px]);
      ctx.beginPath();
      ctx.moveTo(ax, top);
      ctx.lineTo(ax, top + height);
      ctx.strokeStyle = withAlpha(bull, 0.5);
      ctx.lineWidth = px;
      ctx.stroke();
      ctx.setLineDash([]);
    }
  }
  const yMin = u.scales.y?.min ?? -Infinity;
  const yMax = u.scales.y?.max ?? Infinity;
  for (const p of b.prev) {
    if (p.price < yMin || p.price > yMax) continue;
    const color = tokenColor(p.color);
    const py = y(p.price);
    ctx.setLineDash([2 * px, 3 * px]);
    ctx.beginPath();
    ctx.moveTo(left, py);
    ctx.lineTo(left + width, py);
    ctx.strokeStyle = withAlpha(color, 0.5);
    ctx.lineWidth = px;
    ctx.stroke();
    ctx.setLineDash([]);
    ctx.font = `${10 * px}px "JetBrains Mono", monospace`;
    ctx.fillStyle = color;
    ctx.textAlign = "left";
    ctx.textBaseline = "alphabetic";
    ctx.fillText(p.label, plotInsetX({ left, pxRatio: px }, cfg.labelInset), py - 6 * px);
  }
  ctx.restore();
}

export interface SessDef {
  key: "sessAsia" | "sessLondon" | "sessNy";
  name: string;
  start: number;
  end: number;
  color: string;
}

export const SESSIONS: readonly SessDef[] = [
  { key: "sessAsia", name: "ASIA", start: 0, end: 9, color: "violet" },
  { key: "sessLondon", name: "LONDON", start: 7, end: 16, color: "bull" },
  { key: "sessNy", name: "NEW YORK", start: 12, end: 21, color: "warn" },
];

export interface SessionsCfg {
  on: boolean;
  /** Only an explicit false hides a session. */
  enabled: Partial<Record<SessDef["key"], boolean>>;
  labels: boolean;
}

export interface SessionBand {
  row: number;
  x0: number;
  x1: number;
  session: SessDef;
}

/** The bands of the visible days in canvas units, each session keeping its own label row. */
export function sessionBands(
  cfg: SessionsCfg,
  xMin: number,
  xMax: number,
  xOf: (t: number) => number,
  left: number,
  right: number,
): SessionBand[] {
  if (!cfg.on) return [];
  const out: SessionBand[] = [];
  for (let day = utcDayKey(xMin); day <= Math.ceil(xMax / 86_400); day++) {
    SESSIONS.forEach((s, row) => {
      if (cfg.enabled[s.key] === false) return;
      const x0 = xOf(day * 86_400 + s.start * 3600);
      const x1 = xOf(day * 86_400 + s.end * 3600);
      if (x1 < left || x0 > right) return;
      out.push({ row, x0, x1, session: s });
    });
  }
  return out;
}

export function sessionsPlugin(config: () => SessionsCfg): uPlot.Plugin {
  return {
    hooks: {
      drawClear: [
        (u) => {
          const cfg = config();
          const xs = u.scales.x;
          if (!cfg.on || xs?.min == null || xs.max == null) return;
          const ctx = u.ctx as unknown as StudyContext;
          const px = pxRatio();
          const { left, top, width, height } = u.bbox;
          const bands = sessionBands(
            cfg,
            xs.min,
            xs.max,
            (t) => u.valToPos(t, "x", true),
            left,
            left + width,
          );
          ctx.save();
          ctx.font = `${10 * px}px "JetBrains Mono", monospace`;
          ctx.textBaseline = "top";
          ctx.textAlign = "left";
          for (const b of bands) {
            const color = tokenColor(b.session.color);
            ctx.fillStyle = withAlpha(color, 0.05);
            ctx.fillRect(b.x0, top, b.x1 - b.x0, height);
            if (!cfg.labels) continue;
            if (ctx.measureText(b.session.name).width >= b.x1 - b.x0 - 6 * px) continue;
            ctx.fillStyle = withAlpha(color, 0.7);
            ctx.fillText(
              b.session.name,
              Math.max(b.x0, left) + 3 * px,
              top + (4 + 11 * b.row) * px,
            );
          }
          ctx.restore();
        },
      ],
    },
  };
}
