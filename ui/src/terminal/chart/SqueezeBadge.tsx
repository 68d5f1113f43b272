// Tells the trader when the chart merges candles: zoomed out past 500 bars the painter draws
// groups of bars, which hides single wicks. Checked as a secondary frame-hub surface (it gives
// way when the frame is full) and re-rendered only when the merge level changes.

import { useEffect, useState } from "react";
import type uPlot from "uplot";
import { frameHub, secondaryFrameMs, squeezeLevel, visibleBars } from "@halvern/chart";
import { tr } from "@halvern/ui";
import "./overlays.css";

let badges = 0;

/** The painter's merge level for the chart's current view. */
export function viewSqueezeLevel(u: uPlot): number {
  const time = u.data[0];
  const xMin = u.scales.x?.min;
  const xMax = u.scales.x?.max;
  if (time.length === 0 || xMin == null || xMax == null) return 1;
  const { first, last } = visibleBars(time, xMin, xMax);
  return squeezeLevel(last - first + 1);
}

export function squeezeText(level: number): string {
  return tr("Candles merged ×{n} — zoom in to see every bar", { n: level });
}

export function SqueezeBadge({ plot }: { plot: uPlot }) {
  const [level, setLevel] = useState(1);
  useEffect(() => {
    const id = `chart-squeeze-${++badges}`;
    return frameHub.register({
      id,
      cls: "secondary",
      priority: 100,
      minIntervalMs: secondaryFrameMs,
      // The setter ignores an unchanged level, so an unchanged view re-renders nothing.
      draw: () => setLevel(viewSqueezeLevel(plot)),
    });
  }, [plot]);
  if (level <= 1) return null;
  return (
    <div className="ht-chart__squeeze" data-level={level}>
      {squeezeText(level)}
    </div>
  );
}
