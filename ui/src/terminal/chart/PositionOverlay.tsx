// The position block over the chart's price pane: entry, stop and take-profit lines with their
// shaded zones and right-edge tags. Dragging a line (or its tag) and releasing it 4 px or more
// away re-prices the real order through the host's handlers; a double-click on a tag toggles that
// level's trailing. An SVG laid over the plot box, beside (not inside) the chart's own event
// layer, so a press here never starts the chart's pan.

import { tr } from "@halvern/ui";
import { useEffect, useState, type PointerEvent as ReactPointerEvent } from "react";
import type uPlot from "uplot";
import { theme } from "@halvern/chart";
import {
  blockLines,
  lineDraggable,
  releaseDrag,
  tagWidth,
  trailArrows,
  type BlockHandlers,
  type BlockLine,
  type EntrySide,
} from "./positionBlock";
import { followPlot, forwardGestures, plotBoxStyle, plotFrame, type PlotFrame } from "./plotWatch";

export interface PositionOverlayProps extends BlockHandlers {
  plot: uPlot;
  /** The element the overlay is positioned in (the chart panel's root). */
  container: HTMLElement;
  entry: number | null;
  stop: number | null;
  tp: number | null;
  tpLevels?: readonly number[];
  /** The position's reward : risk from its legs' quantities (`positionRr`). */
  rr?: number | null;
  side: EntrySide | null;
  /** A drawing tool is active: the block does not take presses. */
  drawingActive?: boolean;
  trailPrice?: number | null;
  trailSl?: boolean;
  trailTps?: readonly boolean[];
  onToggleTrail?: (which: "sl" | "tp", price: number) => void;
  trailSlGap?: number | null;
  trailTpGaps?: readonly (number | null)[];
  /** Draw the trailing arrows (the interface preference). */
  showTrailArrows?: boolean;
  managed?: boolean;
  manageTip?: string;
  onManage?: () => void;
}

interface Drag {
  target: BlockLine | "zone";
  startY: number;
  dy: number;
}

const TAG_H = 18;
const HIT = 14;

/** The plot frame, refreshed on every scale change and resize of `plot` (and, with `paints`, on
 *  every repaint, for what follows the forming bar). */
export function usePlotFrame(plot: uPlot, container: HTMLElement, paints = false): PlotFrame {
  const [frame, setFrame] = useState(() => plotFrame(plot, container));
  useEffect(() => followPlot(plot, container, setFrame, paints), [plot, container, paints]);
  return frame;
}

function colorOf(role: BlockLine["role"]): string {
  if (role === "entry") return theme.hi ?? "#E6EAF2";
  return role === "sl" ? (theme.bear ?? "#FF5C87") : (theme.bull ?? "#2CF5A7");
}

export function PositionOverlay(props: PositionOverlayProps) {
  const frame = usePlotFrame(props.plot, props.container);
  const [drag, setDrag] = useState<Drag | null>(null);
  // The wheel and the middle button over a line or tag still zoom and measure.
  const [svgEl, setSvgEl] = useState<SVGSVGElement | null>(null);
  useEffect(
    () => (svgEl === null ? undefined : forwardGestures(svgEl, props.plot)),
    [svgEl, props.plot],
  );
  const { side } = props;
  const lines = blockLines(props);
  if (lines.length === 0 || frame.width <= 0 || frame.height <= 0) return null;

  // The whole plot, the volume bars' strip included: the candles and the price axis run there
  // too, and a stop just under the lowest candles lies in it (hidden there, no stop showed).
  const paneH = frame.height;
  const inPane = (y: number) => y >= 0 && y <= paneH;
  const clamp = (y: number) => Math.min(paneH, Math.max(0, y));
  const shift = (l: BlockLine) =>
    drag !== null && (drag.target === "zone" || drag.target.id === l.id) ? drag.dy : 0;
  const yOf = (l: BlockLine) => frame.yPos(l.price) + shift(l);
  const right = frame.width;
  const interactive = props.drawingActive !== true;

  const entry = lines[0]!;
  const entryY = yOf(entry);
  const stopLine = lines.find((l) => l.role === "sl");
  const tps = lines.filter((l) => l.role === "tp");
  const tpsInPane = tps.filter((l) => inPane(yOf(l)));
  const farTp = tpsInPane.reduce<BlockLine | null>(
    (a, b) => (a === null || Math.abs(yOf(b) - entryY) > Math.abs(yOf(a) - entryY) ? b : a),
    null,
  );
  const zone = (to: BlockLine | null | undefined, color: string, key: string) => {
    if (!to) return null;
    const a = clamp(entryY);
    const b = clamp(yOf(to));
    if (Math.abs(b - a) < 1) return null;
    return (
      <rect
        key={key}
        className="ht-posblock__zone"
        data-zone={key}
        x={0}
        y={Math.min(a, b)}
        width={right}
        height={Math.abs(b - a)}
        fill={color}
        fillOpacity={0.08}
        style={{ pointerEvents: interactive && props.onMoveAll ? "all" : "none" }}
        onPointerDown={(e) => begin(e, "zone")}
      />
    );
  };

  const begin = (e: ReactPointerEvent<Element>, target: BlockLine | "zone") => {
    if (!interactive || e.button !== 0) return;
    if (target !== "zone" && !lineDraggable(target, props, side)) return;
    if (target === "zone" && props.onMoveAll === undefined) return;
    e.preventDefault();
    e.stopPropagation();
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    setDrag({ target, startY: e.clientY, dy: 0 });
  };
  const move = (e: ReactPointerEvent<SVGSVGElement>) => {
    // A line or tag under the pointer hides it from the chart's own layer: keep the crosshair on it.
    const box = e.currentTarget.getBoundingClientRect();
    props.plot.setCursor({ left: e.clientX - box.left, top: e.clientY - box.top });
    if (drag !== null) setDrag({ ...drag, dy: e.clientY - drag.startY });
  };
  const end = (e: ReactPointerEvent<SVGSVGElement>) => {
    if (drag === null) return;
    const dy = e.clientY - drag.startY;
    const base = drag.target === "zone" ? entry.price : (drag.target as BlockLine).price;
    const y0 = frame.yPos(base);
    releaseDrag(drag.target, dy, frame.yVal(y0 + dy), base, side, props);
    setDrag(null);
  };
  const toggle = (l: BlockLine) => {
    if (props.onToggleTrail === undefined) return;
    if (l.role === "tp") props.onToggleTrail("tp", l.price);
    else if (l.role === "sl" && side !== null) props.onToggleTrail("sl", l.price);
  };

  const tagRight = right - 3;
  const arrows =
    side !== null && props.showTrailArrows === true
      ? trailArrows(lines, side, { sl: props.trailSlGap, tps: props.trailTpGaps })
      : [];
  const arrowX = tagRight - Math.max(...lines.map((l) => tagWidth(l.text))) - 170;
  const legsInPane = tpsInPane.length >= 2 && tpsInPane[0]!.leg !== undefined;
  const legYs = tpsInPane.map(yOf);

  return (
    <svg
      ref={setSvgEl}
      className="ht-posblock"
      data-entry={entry.price}
      style={{ ...plotBoxStyle(frame), overflow: "hidden" }}
      onPointerMove={move}
      onPointerUp={end}
      onPointerCancel={() => setDrag(null)}
    >
      {zone(farTp, theme.bull ?? "#2CF5A7", "tp")}
      {zone(stopLine, theme.bear ?? "#FF5C87", "sl")}
      {legsInPane && (
        <line
          x1={0.5}
          x2={0.5}
          y1={Math.min(...legYs)}
          y2={Math.max(...legYs)}
          stroke="rgba(180,200,230,0.20)"
          strokeWidth={1}
        />
      )}
      {props.trailPrice != null && side !== null && inPane(frame.yPos(props.trailPrice)) && (
        <g className="ht-posblock__trail" opacity={0.45}>
          <line
            x1={0}
            x2={right}
            y1={frame.yPos(props.trailPrice)}
            y2={frame.yPos(props.trailPrice)}
            stroke={colorOf("sl")}
            strokeDasharray="2,4"
          />
          <text
            x={8}
            y={frame.yPos(props.trailPrice) - 3}
            fill={colorOf("sl")}
            className="ht-posblock__text"
          >
            {tr("trail")} →
          </text>
        </g>
      )}
      {lines.map((l) => {
        const y = yOf(l);
        if (!inPane(y)) return null;
        const color = colorOf(l.role);
        const w = tagWidth(l.text);
        const width =
          l.role === "entry"
            ? 1.8
            : l.role === "sl"
              ? 1
              : l.number === 1 || l.leg === undefined
                ? 1.4
                : 1;
        const can = interactive && lineDraggable(l, props, side);
        return (
          <g key={l.id} className="ht-posblock__line" data-line={l.id} data-price={l.price}>
            <line
              x1={6}
              x2={right}
              y1={y}
              y2={y}
              stroke={color}
              strokeOpacity={0.9}
              strokeWidth={width}
              strokeDasharray={l.role === "tp" ? "6,4" : undefined}
            />
            <circle cx={6} cy={y} r={3} fill={color} />
            <line
              className="ht-posblock__hit"
              x1={6}
              x2={right}
              y1={y}
              y2={y}
              stroke="transparent"
              strokeWidth={HIT}
              style={{
                pointerEvents: can ? "stroke" : "none",
                cursor: can ? "ns-resize" : undefined,
              }}
              onPointerDown={(e) => begin(e, l)}
            />
            <g
              className="ht-posblock__tag"
              data-own-dblclick=""
              style={{
                pointerEvents: interactive ? "all" : "none",
                cursor: can ? "ns-resize" : undefined,
              }}
              onPointerDown={(e) => begin(e, l)}
              onDoubleClick={() => toggle(l)}
            >
              <rect
                x={tagRight - w}
                y={y - TAG_H / 2}
                width={w}
                height={TAG_H}
                rx={3}
                fill="rgba(5,10,25,0.88)"
                stroke={color}
              />
              <text
                x={tagRight - w + 6}
                y={y + 3.5}
                fill={color}
                className="ht-posblock__text"
                xmlSpace="preserve"
              >
                {l.text}
              </text>
            </g>
            {l.role === "entry" && props.onManage !== undefined && side !== null && (
              <g
                className={
                  props.managed
                    ? "ht-posblock__manage ht-posblock__manage--on"
                    : "ht-posblock__manage"
                }
                style={{ pointerEvents: "all", cursor: "pointer" }}
                onPointerDown={(e) => {
                  e.stopPropagation();
                  props.onManage?.();
                }}
              >
                <title>{props.manageTip ?? ""}</title>
                <rect
                  x={tagRight - w - 20 - 16}
                  y={y - TAG_H / 2}
                  width={16}
                  height={TAG_H}
                  rx={3}
                  fill={props.managed ? (theme.acc ?? "#4AA8FF") : "rgba(5,10,25,0.88)"}
                  stroke={theme.acc ?? "#4AA8FF"}
                />
                <text
                  x={tagRight - w - 20 - 12}
                  y={y + 3.5}
                  className="ht-posblock__text"
                  fill={color}
                >
                  M
                </text>
              </g>
            )}
          </g>
        );
      })}
      {arrows.map((a) => {
        const y0 = frame.yPos(a.from);
        const y1 = frame.yPos(a.to);
        const up = side === "BUY";
        // Only an arrow that points at least 4 px the way the level travels.
        if ((up ? y0 - y1 : y1 - y0) < 4) return null;
        const head = Math.min(8, Math.abs(y1 - y0));
        const color = colorOf(a.id === "sl" ? "sl" : "tp");
        const dir = up ? 1 : -1;
        return (
          <g key={`arrow-${a.id}`} className="ht-posblock__arrow" stroke={color} fill="none">
            <line x1={arrowX} x2={arrowX} y1={y0} y2={y1} />
            <polyline
              points={`${arrowX - head / 2},${y1 + dir * head} ${arrowX},${y1} ${arrowX + head / 2},${y1 + dir * head}`}
            />
            <circle cx={arrowX} cy={y0} r={2} fill={color} />
            <line
              x1={arrowX - 6}
              x2={arrowX + 6}
              y1={frame.yPos(a.id === "sl" ? a.from : a.to)}
              y2={frame.yPos(a.id === "sl" ? a.from : a.to)}
              strokeDasharray="1,2"
            />
          </g>
        );
      })}
    </svg>
  );
}
