// A journal trade the chart was opened on: its entry and exit as marks on the bars they filled
// in, at their prices, joined by a line in the trade's result colour. Display only; gone with the
// coin. When the trade lies further back than the interval on view reaches, a note says so.

import type uPlot from "uplot";
import { priceDecimals, theme, VOLUME_PANE_FRACTION } from "@halvern/chart";
import { tr } from "@halvern/ui";
import type { TradeFocus } from "../../services/tradeFocus";
import type { Candle } from "../../market/candles/klines";
import { usePlotFrame } from "./PositionOverlay";
import { plotBoxStyle } from "./plotWatch";
import { tradeMarks } from "./tradeView";
import "./tradeMarks.css";

export interface TradeMarksProps {
  plot: uPlot;
  container: HTMLElement;
  focus: TradeFocus;
  candles: () => readonly Candle[];
  /** The trade lies beyond the bars the interval on view pages back to. */
  beyond: boolean;
}

const R = 5;
const TAG_H = 16;

export function TradeMarks({ plot, container, focus, candles, beyond }: TradeMarksProps) {
  const frame = usePlotFrame(plot, container);
  if (beyond) {
    return (
      <div className="ht-trademarks__note" role="status" style={{ top: frame.top + 8 }}>
        {tr(
          "This trade is further back than this timeframe's chart reaches; a longer one shows it",
        )}
      </div>
    );
  }
  if (frame.width <= 0 || frame.height <= 0) return null;
  const paneH = frame.height * (1 - VOLUME_PANE_FRACTION);
  const marks = tradeMarks(focus, candles()).map((m) => ({
    ...m,
    x: frame.xPos(m.time),
    y: frame.yPos(m.price),
  }));
  if (marks.length === 0) return null;
  const long = focus.side === "LONG";
  const won = focus.exit !== null && (long ? focus.exit >= focus.entry : focus.exit <= focus.entry);
  const result = won ? (theme.bull ?? "#2CF5A7") : (theme.bear ?? "#FF5C87");
  const decimals = priceDecimals(focus.entry);
  const [entry, exit] = marks;
  return (
    <svg
      className="ht-trademarks"
      data-trade-symbol={focus.symbol}
      style={{ ...plotBoxStyle(frame), overflow: "hidden" }}
    >
      {entry && exit && (
        <line
          x1={entry.x}
          y1={entry.y}
          x2={exit.x}
          y2={exit.y}
          stroke={result}
          strokeWidth={1.5}
          strokeDasharray="4,3"
        />
      )}
      {marks.map((m) => {
        if (!(m.y >= 0 && m.y <= paneH)) return null;
        // The entry buys for a long and sells for a short; the exit the other way.
        const buys = (m.kind === "entry") === long;
        const color = m.kind === "entry" ? (theme.hi ?? "#E6EAF2") : result;
        const text = `${m.kind === "entry" ? tr("ENTRY") : tr("EXIT")} ${m.price.toFixed(decimals)}`;
        const width = text.length * 6.6 + 10;
        // Below the mark for a buy, above it for a sell, as the fill arrows read.
        const tagY = buys ? m.y + R + 4 : m.y - R - 4 - TAG_H;
        return (
          <g
            key={m.kind}
            className="ht-trademarks__mark"
            data-trade-mark={m.kind}
            data-time={m.time}
            data-price={m.price}
            data-x={m.x.toFixed(1)}
          >
            <circle
              cx={m.x}
              cy={m.y}
              r={R}
              fill={buys ? (theme.bull ?? "#2CF5A7") : (theme.bear ?? "#FF5C87")}
              stroke={color}
            />
            <rect
              x={m.x - width / 2}
              y={tagY}
              width={width}
              height={TAG_H}
              rx={3}
              fill="rgba(5,10,25,0.88)"
              stroke={color}
            />
            <text
              x={m.x}
              y={tagY + TAG_H / 2 + 3.5}
              fill={color}
              textAnchor="middle"
              className="ht-posblock__text"
              xmlSpace="preserve"
            >
              {text}
            </text>
          </g>
        );
      })}
    </svg>
  );
}
