// Big prints as bubbles at their price and time, sized by the square root of their notional so a
// print four times the minimum reads twice as large, not four times.

import { chartAdapter } from "../adapter";
import type { Frame } from "./paint";
import { STUDY_DEFS } from "./registry";
import { defaultPlotStyle, tokenColor, withAlpha } from "./style";
import type { PlotStyle, StudyInstance } from "./types";

export function bubbleRadius(usd: number, minUsd: number, maxRadius: number): number {
  return Math.min(maxRadius, 3 + 4 * Math.sqrt(usd / minUsd));
}

export function paintBigTrades(f: Frame, instance: StudyInstance, symbol: string): void {
  const xt = f.xt;
  if (xt === undefined) return;
  const def = STUDY_DEFS.bigTrades!;
  const minUsd = Number(instance.inputs.minUsd) > 0 ? Number(instance.inputs.minUsd) : 100_000;
  const maxR = Number(instance.inputs.maxRadius) > 0 ? Number(instance.inputs.maxRadius) : 18;
  const styleOf = (id: string): PlotStyle =>
    instance.style?.[id] ?? defaultPlotStyle(def.plots.find((p) => p.id === id)!);
  const buy = styleOf("buy");
  const sell = styleOf("sell");
  const stroke = styleOf("stroke");
  const trades = chartAdapter().bigTrades?.(symbol) ?? [];
  const { ctx } = f;
  for (const t of trades) {
    if (t.usd < minUsd) continue;
    const style = t.side === "buy" ? buy : sell;
    if (!style.visible) continue;
    const x = xt(t.time);
    const y = f.y(t.price);
    if (x < f.left || x > f.right || y < f.top || y > f.bottom) continue;
    const color = tokenColor(style.color);
    ctx.beginPath();
    ctx.arc(x, y, bubbleRadius(t.usd, minUsd, maxR) * f.px, 0, Math.PI * 2);
    ctx.fillStyle = withAlpha(color, 0.28);
    ctx.fill();
    if (stroke.visible) {
      ctx.strokeStyle = stroke.color === "auto" ? color : tokenColor(stroke.color);
      ctx.lineWidth = 0.8 * stroke.width * f.px;
      ctx.stroke();
    }
  }
}
