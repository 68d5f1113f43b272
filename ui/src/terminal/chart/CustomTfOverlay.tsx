// The frame of a forming custom-interval bar: a custom bar is aggregated from native bars in the
// page, so the trader sees which span the forming bar covers and how many base bars it merges.

import { useEffect, useState } from "react";
import type uPlot from "uplot";
import { VOLUME_PANE_FRACTION } from "@halvern/chart";
import { tr } from "@halvern/ui";
import {
  customBaseInterval,
  customMinutes,
  intervalSeconds,
  isCustomInterval,
} from "../../market/candles/klines";
import type { Candle } from "../../market/candles/klines";
import { usePlotFrame } from "./PositionOverlay";
import { plotBoxStyle } from "./plotWatch";

/** Repaint cadence, so the frame follows the forming bar while the view stands still. */
const REPAINT_MS = 1000;

/** "×N forming": N counts the base bars of one custom bar (hours on an hourly base). */
export function formingLabel(interval: string): string | null {
  if (!isCustomInterval(interval)) return null;
  const minutes = customMinutes(interval);
  const n = customBaseInterval(minutes) === "1h" ? minutes / 60 : minutes;
  return `×${n} ${tr("forming")}`;
}

/** The x span of the frame in plot px, clamped to the plot; null when under 1 px wide. */
export function formingSpan(
  left: number,
  right: number,
  width: number,
): { x: number; w: number } | null {
  if (!Number.isFinite(left) || !Number.isFinite(right)) return null;
  const x0 = Math.max(0, Math.min(width, Math.min(left, right)));
  const x1 = Math.max(0, Math.min(width, Math.max(left, right)));
  return x1 - x0 < 1 ? null : { x: x0, w: x1 - x0 };
}

export interface CustomTfOverlayProps {
  plot: uPlot;
  container: HTMLElement;
  interval: string;
  candles: () => readonly Candle[];
}

export function CustomTfOverlay(props: CustomTfOverlayProps) {
  const frame = usePlotFrame(props.plot, props.container, true);
  const [, setTick] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setTick((n) => n + 1), REPAINT_MS);
    return () => clearInterval(timer);
  }, []);
  const label = formingLabel(props.interval);
  const candles = props.candles();
  const last = candles[candles.length - 1];
  if (label === null || last === undefined || frame.width <= 0) return null;
  const span = formingSpan(
    frame.xPos(last.time - intervalSeconds(props.interval)),
    frame.xPos(last.time),
    frame.width,
  );
  if (span === null) return null;
  const paneH = frame.height * (1 - VOLUME_PANE_FRACTION);
  return (
    <svg className="ht-chart__forming" style={plotBoxStyle(frame)} data-label={label}>
      <rect
        x={span.x}
        y={0}
        width={span.w}
        height={paneH}
        fill="rgba(255,255,255,0.045)"
        stroke="rgba(255,255,255,0.14)"
        strokeDasharray="3,3"
      />
      <text
        x={span.x + 3}
        y={11}
        fill="rgba(255,255,255,0.6)"
        style={{ font: "9px var(--font-mono, monospace)" }}
      >
        {label}
      </text>
    </svg>
  );
}
