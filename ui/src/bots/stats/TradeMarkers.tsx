// The marker layer of the trade chart: painted into the chart's own canvas after every draw, so
// it follows the chart's size and every change of scale.

import { useEffect } from "react";
import type uPlot from "uplot";
import { theme } from "@halvern/tokens";
import { barTime, placeMarkers, type TradePoint } from "./tradeChart";

const RADIUS = 4;

function paint(u: uPlot, points: readonly TradePoint[]): void {
  const ratio = u.over.clientWidth > 0 ? u.bbox.width / u.over.clientWidth : 1;
  const plot = { left: 0, top: 0, width: u.bbox.width / ratio, height: u.bbox.height / ratio };
  const placed = placeMarkers(
    points,
    (t) => u.valToPos(barTime(u.data[0] as number[], t), "x"),
    (p) => u.valToPos(p, "y"),
    plot,
  );
  const ctx = u.ctx;
  ctx.save();
  ctx.translate(u.bbox.left, u.bbox.top);
  ctx.scale(ratio, ratio);
  ctx.font = "bold 9px monospace";
  ctx.textAlign = "center";
  ctx.textBaseline = "bottom";
  for (const { x, y, point } of placed) {
    ctx.beginPath();
    ctx.arc(x, y, RADIUS, 0, Math.PI * 2);
    ctx.fillStyle = point.color;
    ctx.fill();
    ctx.lineWidth = 1.5;
    ctx.strokeStyle = theme.bg;
    ctx.stroke();
    ctx.fillText(`${point.icon} ${point.label}`, x, y - RADIUS - 4);
  }
  ctx.restore();
  // What landed where, for whoever drives the chart from outside (the browser tests).
  u.root.dataset.markers = JSON.stringify(
    placed.map((m) => [m.point.label, Math.round(m.x), Math.round(m.y)]),
  );
}

/** Paints the markers after every draw of the chart until the returned call removes them. */
function attachMarkers(chart: uPlot, points: readonly TradePoint[]): () => void {
  const hook = (u: uPlot) => paint(u, points);
  const hooks = chart.hooks as { draw?: ((u: uPlot) => void)[] };
  hooks.draw = [...(hooks.draw ?? []), hook];
  chart.redraw(false);
  return () => {
    hooks.draw = (hooks.draw ?? []).filter((h) => h !== hook);
  };
}

export interface TradeMarkersProps {
  chart: uPlot | null;
  ready: boolean;
  points: readonly TradePoint[];
}

export function TradeMarkers({ chart, ready, points }: TradeMarkersProps) {
  useEffect(() => {
    if (!chart || !ready) return;
    return attachMarkers(chart, points);
  }, [chart, ready, points]);
  return null;
}
