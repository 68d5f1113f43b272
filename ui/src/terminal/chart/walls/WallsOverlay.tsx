// The radar's walls over the chart's price pane: a line from each wall's birth to the plot's right
// edge while it rests, dashed up to its last sighting once pulled, labelled with side, size and
// z-score while alive. Its lines are a level source, so hovering one marks its span on the time
// axis. Repainted on scale changes and resizes and once a second, so a wall that stops arriving
// turns into a vanished one even while the chart stands still.

import { useEffect, useRef, useState } from "react";
import type uPlot from "uplot";
import {
  VOLUME_PANE_FRACTION,
  registerLineSource,
  rgbOf,
  theme,
  unregisterLineSource,
  type SourcedLine,
} from "@halvern/chart";
import type { WallRecord } from "../../radar/walls";
import { measureInMono } from "../../../shared/labelFit";
import { usePlotFrame } from "../PositionOverlay";
import { plotBoxStyle } from "../plotWatch";
import {
  WallTracker,
  drawableWalls,
  wallShapes,
  wallValueText,
  type WallTrack,
} from "./wallTracks";
import "../overlays.css";

/** The key the walls' lines are registered under for the level-source hover. */
export const WALLS_LINE_SOURCE = "walls";

export interface WallsOverlayProps {
  plot: uPlot;
  container: HTMLElement;
  walls: readonly WallRecord[];
  symbol: string;
  /** Whether the live book stands behind a wall; without it every Binance wall is drawn. */
  confirm?: (price: number, valueUsd: number) => boolean;
  /** Vanished walls kept per side; 0 keeps them all. */
  deadPerSide: number;
  now?: () => number;
}

const sideColor = (side: "bid" | "ask") =>
  side === "bid" ? (theme.bull ?? "#2CF5A7") : (theme.bear ?? "#FF5C87");

/** The level-source lines of the tracks: the span from birth to the last sighting once gone;
 *  a live wall's line reaches the right edge, so it has no end. */
export function wallLines(tracks: readonly WallTrack[], nowMs: number): SourcedLine[] {
  return tracks.map((t) => {
    const from = t.bornMs / 1000;
    const end = (t.alive ? nowMs : t.lastSeenMs) / 1000;
    return {
      price: t.price,
      from,
      ...(t.alive ? {} : { to: end }),
      span: [from, end],
      label: `${t.side === "bid" ? "BID" : "ASK"} wall ${wallValueText(t.valueUsd)}`,
      rgb: rgbOf(sideColor(t.side)),
    };
  });
}

/** The labels' face (overlays.css), so that their widths are the drawn ones. */
const measureLabel = measureInMono("600 10px");

export function WallsOverlay(props: WallsOverlayProps) {
  const { plot, symbol, walls, confirm, deadPerSide } = props;
  const frame = usePlotFrame(plot, props.container);
  const now = props.now ?? Date.now;
  const [tracker] = useState(() => new WallTracker());
  const [tracks, setTracks] = useState<WallTrack[]>([]);
  const lines = useRef<SourcedLine[]>([]);

  useEffect(() => {
    registerLineSource(plot, WALLS_LINE_SOURCE, () => lines.current);
    return () => unregisterLineSource(plot, WALLS_LINE_SOURCE);
  }, [plot]);

  // Folded at once on every new list, then once a second so that walls age while the feed stands.
  useEffect(() => {
    tracker.receive(symbol, walls, now());
    const fold = () => {
      const at = now();
      const next = tracker.tracks(at, deadPerSide, (w) => drawableWalls(w, symbol, confirm));
      lines.current = wallLines(next, at);
      setTracks(next);
    };
    fold();
    const timer = setInterval(fold, 1000);
    return () => clearInterval(timer);
  }, [tracker, symbol, walls, confirm, deadPerSide, now]);

  if (frame.width <= 0 || frame.height <= 0) return null;
  const shapes = wallShapes(tracks, {
    width: frame.width,
    paneHeight: frame.height * (1 - VOLUME_PANE_FRACTION),
    xPos: frame.xPos,
    yPos: frame.yPos,
    measure: measureLabel,
  });
  return (
    <svg className="ht-chart__walls" style={plotBoxStyle(frame)} data-walls={shapes.length}>
      {shapes.map((s) => {
        const color = sideColor(s.side);
        return (
          <g key={s.key} data-wall={s.key} data-alive={String(s.alive)}>
            <rect
              x={s.x0}
              y={s.y - s.bandHeight / 2}
              width={s.x1 - s.x0}
              height={s.bandHeight}
              fill={color}
              fillOpacity={s.lineOpacity * 0.3}
            />
            <line
              x1={s.x0}
              x2={s.x1}
              y1={s.y}
              y2={s.y}
              stroke={color}
              strokeOpacity={s.lineOpacity}
              strokeWidth={s.alive ? 1.5 : 1}
              strokeDasharray={s.alive ? undefined : "3,3"}
            />
            <circle cx={s.x0} cy={s.y} r={4} fill={color} fillOpacity={0.25} />
            <circle cx={s.x0} cy={s.y} r={2.2} fill={color} fillOpacity={0.95} />
            {s.label !== null && (
              <text x={s.label.x} y={s.label.y} textAnchor="end" fill={color}>
                {s.label.text}
              </text>
            )}
          </g>
        );
      })}
    </svg>
  );
}
