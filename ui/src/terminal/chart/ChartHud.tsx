// The chart's last-price HUD: a dashed line across the plot at the last painted close, the flag on
// the price axis with the time left in the bar, coloured by the bar's direction, and the position's
// P&L chip at the entry. Repainted on scale changes and resizes and once a second, so the countdown
// moves even when the feed stops.

import { useEffect, useState } from "react";
import type uPlot from "uplot";
import { PriceFlag, priceFlagColor } from "@halvern/chart";
import { intervalSeconds, type Candle } from "../../market/candles/klines";
import { usePlotFrame } from "./PositionOverlay";
import { plotBoxStyle } from "./plotWatch";

const pad = (n: number) => String(n).padStart(2, "0");

/** The time left in the bar: "1h05m" from an hour, "4:07" from a minute, else "42s". */
export function barCountdown(secondsPerBar: number, nowSec: number): string {
  const per = Math.max(1, Math.round(secondsPerBar));
  const left = per - (Math.floor(nowSec) % per);
  if (left >= 3600) return `${Math.floor(left / 3600)}h${pad(Math.floor((left % 3600) / 60))}m`;
  if (left >= 60) return `${Math.floor(left / 60)}:${pad(left % 60)}`;
  return `${left}s`;
}

/** A price written to the tick's decimals (0.01 when the tick is unknown). */
export function priceAtTick(price: number, tick: number): string {
  const t = tick > 0 ? tick : 0.01;
  return price.toFixed(Math.max(0, Math.min(10, -Math.floor(Math.log10(t) + 1e-9))));
}

export interface ChartHudProps {
  plot: uPlot;
  container: HTMLElement;
  interval: string;
  candles: () => readonly Candle[];
  lastPrice: number | null;
  tick: number;
  entryPrice: number | null;
  entrySide: "BUY" | "SELL" | null;
  showCountdown: boolean;
  now?: () => number;
}

export function ChartHud(props: ChartHudProps) {
  const frame = usePlotFrame(props.plot, props.container, true);
  const now = props.now ?? Date.now;
  const [at, setAt] = useState(() => now());
  useEffect(() => {
    const timer = setInterval(() => setAt(now()), 1000);
    return () => clearInterval(timer);
  }, [now]);
  const candles = props.candles();
  const last = candles[candles.length - 1];
  const price = last !== undefined && last.close > 0 ? last.close : props.lastPrice;
  if (price === null || frame.height <= 0) return null;
  const up = last === undefined ? null : price >= last.open;
  const y = frame.yPos(price);
  const color = priceFlagColor(up);
  const inPlot = Number.isFinite(y) && y >= 0 && y <= frame.height;
  const entry = props.entryPrice;
  const chip =
    entry !== null && entry > 0 && props.entrySide !== null
      ? ((price - entry) / entry) * 100 * (props.entrySide === "SELL" ? -1 : 1)
      : null;
  const entryY = entry !== null ? frame.yPos(entry) : NaN;
  return (
    <div className="ht-chart__hud" data-price={price} data-up={String(up)}>
      {inPlot && (
        <>
          <svg style={plotBoxStyle(frame)}>
            <line
              x1={0}
              x2={frame.width}
              y1={y}
              y2={y}
              stroke={color}
              strokeOpacity={0.55}
              strokeDasharray="3,3"
            />
          </svg>
          <PriceFlag
            top={frame.top + y}
            price={priceAtTick(price, props.tick)}
            countdown={
              props.showCountdown ? barCountdown(intervalSeconds(props.interval), at / 1000) : null
            }
            up={up}
            axisLeft={frame.left + frame.width}
          />
        </>
      )}
      {chip !== null && Number.isFinite(entryY) && entryY - 9 >= 0 && entryY <= frame.height && (
        <div
          className={
            chip >= 0
              ? "ht-chart__pnlchip ht-chart__pnlchip--bull"
              : "ht-chart__pnlchip ht-chart__pnlchip--bear"
          }
          style={{ left: frame.left + 8, top: frame.top + entryY - 9 - 16 }}
        >
          {`${chip >= 0 ? "+" : ""}${chip.toFixed(2)}%`}
        </div>
      )}
    </div>
  );
}
