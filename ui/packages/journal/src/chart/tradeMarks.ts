// The trade over its candles: the zone from open to close between entry and exit, the dashed
// entry and exit lines with their labels, and a triangle for every fill.

import type { PlotView } from "./candlePlugin";
import { fmtPrice } from "./chartMath";

export interface ChartFill {
  side: string;
  price: number;
  time: number;
  opening: boolean;
}

export interface TradeMarks {
  entry: number;
  exit: number | null;
  openTime: number | null;
  closeTime: number | null;
  pnlUsd: number;
  fills: readonly ChartFill[];
}

const PROFIT = "#3DDC97";
const LOSS = "#F2607F";

function label(view: PlotView, y: number, text: string, color: string): void {
  const { ctx, pxRatio: r } = view;
  ctx.font = `${Math.round(10 * r)}px 'JetBrains Mono', monospace`;
  const w = ctx.measureText(text).width + 10 * r;
  const h = 16 * r;
  const x = view.left + view.width - w - 4 * r;
  ctx.fillStyle = color;
  ctx.beginPath();
  ctx.roundRect(x, y - h / 2, w, h, 3 * r);
  ctx.fill();
  ctx.fillStyle = "#0A0E18";
  ctx.textAlign = "right";
  ctx.textBaseline = "middle";
  ctx.fillText(text, x + w - 5 * r, y);
}

export function paintTradeMarks(view: PlotView, m: TradeMarks): void {
  const { ctx, pxRatio: r } = view;
  const color = m.pnlUsd >= 0 ? PROFIT : LOSS;
  ctx.save();
  ctx.beginPath();
  ctx.rect(view.left, view.top, view.width, view.height);
  ctx.clip();
  if (m.exit !== null && m.openTime !== null && m.closeTime !== null) {
    const x0 = view.x(m.openTime / 1000);
    const x1 = view.x(m.closeTime / 1000);
    const y0 = view.y(m.entry);
    const y1 = view.y(m.exit);
    ctx.fillStyle = color + "15";
    ctx.fillRect(Math.min(x0, x1), Math.min(y0, y1), Math.abs(x1 - x0), Math.abs(y1 - y0));
  }
  const line = (price: number, stroke: string, text: string) => {
    const y = Math.round(view.y(price)) + 0.5;
    ctx.setLineDash([7 * r, 5 * r]);
    ctx.lineWidth = 1.5 * r;
    ctx.strokeStyle = stroke;
    ctx.beginPath();
    ctx.moveTo(view.left, y);
    ctx.lineTo(view.left + view.width, y);
    ctx.stroke();
    ctx.setLineDash([]);
    label(view, y, `${text}  ${fmtPrice(price)}`, stroke);
  };
  line(m.entry, "#C8CDD8", "ENTRY");
  if (m.exit !== null && m.exit !== m.entry) line(m.exit, color, "EXIT");

  for (const f of m.fills) {
    const x = view.x(f.time / 1000);
    const buy = f.side === "BUY";
    const y = view.y(f.price) + (buy ? 13 : -13) * r;
    if (x < view.left || x > view.left + view.width || y < view.top || y > view.top + view.height) {
      continue;
    }
    const s = (f.opening ? 6 : 5) * r;
    ctx.beginPath();
    if (buy) {
      ctx.moveTo(x, y - s);
      ctx.lineTo(x + s, y + s);
      ctx.lineTo(x - s, y + s);
    } else {
      ctx.moveTo(x, y + s);
      ctx.lineTo(x + s, y - s);
      ctx.lineTo(x - s, y - s);
    }
    ctx.closePath();
    ctx.fillStyle = buy
      ? f.opening
        ? "#22C55E"
        : "#4ADE80AA"
      : f.opening
        ? "#EF4444"
        : "#F87171AA";
    ctx.fill();
    if (f.opening) {
      ctx.strokeStyle = "#FFFFFF";
      ctx.lineWidth = r;
      ctx.stroke();
    }
  }
  ctx.restore();
}
