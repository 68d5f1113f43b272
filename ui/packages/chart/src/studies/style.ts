// Colour and style rules of study painting. Styles hold theme token keys, never literal colours,
// and are resolved at paint time so a theme switch recolours every study.

import { theme } from "../adapter";
import type { Dash, PlotDef, PlotStyle } from "./types";

/** "acc" is left out: it has the same colour as "bull". */
export const SWATCHES = ["hi", "mid", "low", "warn", "info", "violet", "bull", "bear"] as const;
export const PRIMARY_ROTATION = ["hi", "warn", "info", "violet", "mid", "low"] as const;
export const FILL_EDGE_ALPHA = 0.16;
export const LEVEL_DASH: readonly number[] = [3, 3];
export const SIGNAL_DOT_R = 3;

export function tokenColor(key: string): string {
  return theme[key] ?? theme.mid ?? "#888888";
}

export function withAlpha(hex: string, alpha: number): string {
  const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})/i.exec(hex);
  if (m === null) return hex;
  return `rgba(${parseInt(m[1]!, 16)},${parseInt(m[2]!, 16)},${parseInt(m[3]!, 16)},${alpha})`;
}

export const LEVEL_COLOR = (): string => withAlpha(tokenColor("mid"), 0.45);

/** The nth instance of one study takes the next primary colour, so two MAs differ at once. */
export function defaultPlotStyle(plot: PlotDef, nth = 0): PlotStyle {
  const color =
    plot.color ??
    (plot.role === "primary"
      ? PRIMARY_ROTATION[nth % PRIMARY_ROTATION.length]!
      : plot.role === "bullbear"
        ? "bull"
        : "mid");
  return {
    color,
    width: plot.role === "primary" ? 1.5 : 1,
    dash: "solid",
    kind: plot.kind,
    visible: true,
  };
}

/** Histogram shade: full colour while the bar grows away from zero, faded while it shrinks. */
export function histColor(v: number, prev: number | null): string {
  const rising = prev === null || v >= prev;
  if (v >= 0) return rising ? tokenColor("bull") : withAlpha(tokenColor("bull"), 0.45);
  return rising ? withAlpha(tokenColor("bear"), 0.45) : tokenColor("bear");
}

/** In CSS px; the painter scales by the device ratio once. */
export function dashArray(dash: Dash): number[] {
  if (dash === "dashed") return [6, 4];
  if (dash === "dotted") return [1.5, 3];
  return [];
}

export function fmtValue(v: number): string {
  const a = Math.abs(v);
  if (a >= 1e9) return `${(v / 1e9).toFixed(2)}B`;
  if (a >= 1e6) return `${(v / 1e6).toFixed(2)}M`;
  if (a >= 1e5) return `${(v / 1e3).toFixed(1)}K`;
  if (a < 1) return v.toFixed(4);
  if (a < 10) return v.toFixed(3);
  if (a < 1000) return v.toFixed(2);
  return v.toFixed(0);
}

const GROUPED = new Intl.NumberFormat("en-US", {
  minimumFractionDigits: 2,
  maximumFractionDigits: 2,
});

export function formatPrice(p: number): string {
  if (!Number.isFinite(p)) return "—";
  if (p > 100) return GROUPED.format(p);
  if (p >= 1) return p.toFixed(4);
  return p.toFixed(6);
}
