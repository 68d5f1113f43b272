// The chart frame the benchmarks measure: 5,000 one-minute bars, an open long with its stop, three
// take-profit legs and trailing, and twenty drawings of every tool spread over the opening view,
// mounted over a plot as the chart panel mounts them (drawings, position block, HUD).

import type uPlot from "uplot";
import { ChartHud } from "../ChartHud";
import { PositionOverlay } from "../PositionOverlay";
import { DrawingLayer } from "../drawings/DrawingLayer";
import { DrawingProvider } from "../drawings/DrawingProvider";
import type { Drawing, DrawTool } from "../drawings/drawingStore";
import type { Candle } from "../../../market/candles/klines";

export const SCENE_SYMBOL = "BTCUSDT";

/** `n` one-minute bars around 60,000. */
export function sceneBars(n: number): Candle[] {
  const out: Candle[] = [];
  for (let i = 0; i < n; i++) {
    const open = 60_000 + Math.sin(i / 40) * 300;
    const close = open + ((i * 7919) % 41) - 20;
    out.push({
      time: 1_700_000_000 + i * 60,
      open,
      high: Math.max(open, close) + 5,
      low: Math.min(open, close) - 5,
      close,
      volume: 1 + (i % 17),
    });
  }
  return out;
}

const TOOLS: readonly DrawTool[] = [
  "horizontal",
  "alert",
  "line",
  "ray",
  "rect",
  "fib",
  "triangle",
  "arrow",
  "text",
  "horizontal",
];

/** Twenty drawings, two of each tool (levels twice over), within the last 480 bars. */
export function sceneDrawings(bars: readonly Candle[]): Drawing[] {
  const n = bars.length;
  const at = (back: number, dp: number) => {
    const c = bars[Math.max(0, n - 1 - back)]!;
    return { ts: c.time, price: c.close + dp };
  };
  return Array.from({ length: 20 }, (_, i) => {
    const tool = TOOLS[i % TOOLS.length]!;
    const back = 40 + i * 20;
    const dp = (i % 2 === 0 ? 1 : -1) * (40 + i * 6);
    const points =
      tool === "triangle"
        ? [at(back, dp), at(back - 30, -dp), at(back - 60, dp / 2)]
        : tool === "horizontal" || tool === "alert" || tool === "text"
          ? [at(back, dp)]
          : [at(back, dp), at(back - 35, -dp)];
    const d: Drawing = { id: `draw-${i}`, tool, points, timeframe: "1m" };
    if (tool === "text") d.text = "breakout";
    if (tool === "rect" || tool === "triangle") d.label = "zone";
    if (tool === "line" || tool === "horizontal") d.alertOn = true;
    return d;
  });
}

/** The overlays of the chart panel with an open long a little below the last close. */
export function SceneOverlays(props: {
  plot: uPlot;
  container: HTMLElement;
  candles: () => readonly Candle[];
  drawings: readonly Drawing[];
  lastPrice: number;
}) {
  const entry = Math.round(props.lastPrice - 60);
  return (
    <DrawingProvider isolated initial={{ [SCENE_SYMBOL]: props.drawings }}>
      <DrawingLayer
        plot={props.plot}
        container={props.container}
        symbol={SCENE_SYMBOL}
        interval="1m"
        tool="cursor"
        magnet={false}
        magnetMode="ohlc"
        drawColor="#2CF5A7"
        currentTfOnly={false}
        candles={props.candles}
        onToolDone={() => {}}
        lastPrice={props.lastPrice}
        onAlert={() => {}}
      />
      <ChartHud
        plot={props.plot}
        container={props.container}
        interval="1m"
        candles={props.candles}
        lastPrice={props.lastPrice}
        tick={0.1}
        entryPrice={entry}
        entrySide="BUY"
        showCountdown
      />
      <PositionOverlay
        plot={props.plot}
        container={props.container}
        entry={entry}
        stop={entry - 150}
        tp={null}
        tpLevels={[entry + 150, entry + 300, entry + 450]}
        side="BUY"
        onModifySl={() => {}}
        onModifyTp={() => {}}
        onModifyTpLevel={() => {}}
        trailPrice={entry - 100}
        trailSl
        trailTps={[false, false, true]}
        onToggleTrail={() => {}}
        trailSlGap={40}
        trailTpGaps={[null, null, 30]}
        showTrailArrows
        managed={false}
        manageTip="Hand the position to the service's position manager"
        onManage={() => {}}
      />
    </DrawingProvider>
  );
}
