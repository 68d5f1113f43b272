// The price ruler of the journal chart, held with the middle button: from the pressed price to the
// pointer, a shaded band between the two prices, the pressed price at its start and the change in
// percent with the pointer's price at its end.

import type { PlotView } from "./candlePlugin";

export interface Ruler {
  /** The pressed point, in the chart's values (time in seconds, price). */
  fromTime: number;
  fromPrice: number;
  /** The pointer. */
  toTime: number;
  toPrice: number;
}

/** The ruler's two labels: the pressed price, and the change with the pointer's price. */
export function rulerTexts(r: Ruler): { start: string; end: string } {
  const pct = r.fromPrice === 0 ? 0 : ((r.toPrice - r.fromPrice) / r.fromPrice) * 100;
  const sign = pct >= 0 ? "+" : "-";
  return {
    start: r.fromPrice.toFixed(4),
    end: `${sign}${Math.abs(pct).toFixed(3)}%  ${r.toPrice.toFixed(4)}`,
  };
}

const UP = "#3DDC97";
const DOWN = "#F2607F";

function tag(view: PlotView, x: number, y: number, text: string, color: string): void {
  const { ctx, pxRatio: r } = view;
  ctx.font = `${Math.round(10 * r)}px 'JetBrains Mono', monospace`;
  const w = ctx.measureText(text).width + 10 * r;
  const h = 16 * r;
  // Kept inside the plot whichever side of it the pointer is on.
  const left = Math.min(Math.max(view.left, x + 6 * r), view.left + view.width - w);
  ctx.fillStyle = color;
  ctx.beginPath();
  ctx.roundRect(left, y - h / 2, w, h, 3 * r);
  ctx.fill();
  ctx.fillStyle = "#0A0E18";
  ctx.textAlign = "left";
  ctx.textBaseline = "middle";
  ctx.fillText(text, left + 5 * r, y);
}

export function paintRuler(view: PlotView, r: Ruler): void {
  const { ctx, pxRatio: px } = view;
  const x0 = view.x(r.fromTime);
  const y0 = view.y(r.fromPrice);
  const x1 = view.x(r.toTime);
  const y1 = view.y(r.toPrice);
  const color = r.toPrice >= r.fromPrice ? UP : DOWN;
  const texts = rulerTexts(r);
  ctx.save();
  ctx.beginPath();
  ctx.rect(view.left, view.top, view.width, view.height);
  ctx.clip();
  ctx.globalAlpha = 0.12;
  ctx.fillStyle = color;
  ctx.fillRect(view.left, Math.min(y0, y1), view.width, Math.abs(y1 - y0));
  ctx.globalAlpha = 1;
  ctx.strokeStyle = color;
  ctx.lineWidth = px;
  ctx.beginPath();
  ctx.moveTo(x0, y0);
  ctx.lineTo(x1, y1);
  ctx.stroke();
  tag(view, x0, y0, texts.start, color);
  tag(view, x1, y1, texts.end, color);
  ctx.restore();
}
