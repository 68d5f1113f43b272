// The working orders of the chart's coin over the price pane (see orderLines.ts): a dotted line
// across the plot and a tag at the left, so they never sit under the position block's tags at the
// right. Display only: orders are moved and cancelled where they are placed.

import type uPlot from "uplot";
import { theme } from "@halvern/chart";
import { usePlotFrame } from "./PositionOverlay";
import type { OrderLine } from "./orderLines";
import { plotBoxStyle } from "./plotWatch";

export interface OrderLinesProps {
  plot: uPlot;
  container: HTMLElement;
  lines: readonly OrderLine[];
}

const TAG_H = 18;

function colorOf(l: OrderLine): string {
  const buy = l.kind === "tp" || (l.kind !== "sl" && l.side === "BUY");
  return buy ? (theme.bull ?? "#2CF5A7") : (theme.bear ?? "#FF5C87");
}

export function OrderLines({ plot, container, lines }: OrderLinesProps) {
  const frame = usePlotFrame(plot, container);
  if (lines.length === 0 || frame.width <= 0 || frame.height <= 0) return null;
  // The whole plot, the volume bars' strip included, as the position block's lines.
  const paneH = frame.height;
  return (
    <svg
      className="ht-orderlines"
      style={{ ...plotBoxStyle(frame), overflow: "hidden", pointerEvents: "none" }}
    >
      {lines.map((l) => {
        const y = frame.yPos(l.price);
        if (!(y >= 0 && y <= paneH)) return null;
        const color = colorOf(l);
        return (
          <g key={l.id} className="ht-orderlines__line" data-order-id={l.id} data-price={l.price}>
            <line
              x1={0}
              x2={frame.width}
              y1={y}
              y2={y}
              stroke={color}
              strokeOpacity={0.85}
              strokeWidth={1}
              strokeDasharray="2,3"
            />
            <rect
              x={6}
              y={y - TAG_H / 2}
              width={l.width}
              height={TAG_H}
              rx={3}
              fill="rgba(5,10,25,0.88)"
              stroke={color}
            />
            <text x={12} y={y + 3.5} fill={color} className="ht-posblock__text" xmlSpace="preserve">
              {l.text}
            </text>
          </g>
        );
      })}
    </svg>
  );
}
