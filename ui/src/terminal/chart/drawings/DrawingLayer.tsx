// The trader's drawings over the chart's price pane: an SVG over the plot box that places shapes
// with the active tool, selects, drags and edits them in cursor mode, paints every tool, and runs
// the price checks of the armed drawings on each new last price. In cursor mode only the drawings
// themselves take presses, so the chart's own gestures work everywhere else.

import {
  useEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
} from "react";
import type uPlot from "uplot";
import { theme } from "@halvern/chart";
import { tr } from "@halvern/ui";
import { playEvent } from "../../../services/soundPlayback";
import { terminalShown } from "../../../services/terminalShown";
import { getMouseGestures } from "../../../prefs/mouseGestures";
import {
  dashArray,
  getAlertStyle,
  subscribeAlertStyle,
  THEME_WARN,
} from "../../../prefs/alertStyle";
import { usePlotFrame } from "../PositionOverlay";
import { forwardGestures, plotBoxStyle } from "../plotWatch";
import type { Candle } from "../../../market/candles/klines";
import { filterVisibleDrawings } from "./alertChecks";
import type { AlertWatch } from "./alertMonitor";
import { measureInMono } from "../../../shared/labelFit";
import {
  FIB_LEVELS,
  drawingPriceText,
  fibRatioText,
  priceTagBox,
  magnetSnap,
  rayEnd,
  type MagnetMode,
  type Xy,
} from "./drawingGeometry";
import {
  POINTS_OF,
  newDrawingId,
  type DrawPoint,
  type DrawTool,
  type Drawing,
} from "./drawingStore";
import { useAlertMonitor, useDrawings } from "./DrawingProvider";

export type ActiveTool = DrawTool | "cursor";

export interface DrawingLayerProps {
  plot: uPlot;
  container: HTMLElement;
  symbol: string;
  interval: string;
  tool: ActiveTool;
  magnet: boolean;
  magnetMode: MagnetMode;
  drawColor: string;
  currentTfOnly: boolean;
  candles: () => readonly Candle[];
  onToolDone: () => void;
  lastPrice: number | null;
  onAlert: (symbol: string, price: number, id: string, message: string) => void;
}

export const SWATCHES = ["#2CF5A7", "#4AA8FF", "#F5C84A", "#FF5C87", "#B48AEB", "#E6EAF2"];
const SHAPE_MIN_PX = 5;
const GHOST_ID = "ghost";

interface Drag {
  id: string;
  /** -1 moves the whole drawing, -2 its caption, else that point. */
  index: number;
  start: DrawPoint;
  orig: Drawing;
}

interface Editor {
  kind: "text" | "caption";
  at: Xy;
  point?: DrawPoint;
  id?: string;
  value: string;
}

const typing = (e: KeyboardEvent) => {
  const t = e.target as HTMLElement | null;
  return t !== null && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.isContentEditable);
};

export function DrawingLayer(props: DrawingLayerProps) {
  const { symbol, tool, plot } = props;
  const frame = usePlotFrame(plot, props.container);
  const api = useDrawings();
  const alertStyle = useSyncExternalStore(subscribeAlertStyle, getAlertStyle);
  const all = api.drawings[symbol] ?? [];
  const visible = filterVisibleDrawings(all, props.interval, props.currentTfOnly);
  const [pending, setPending] = useState<DrawPoint[]>([]);
  const [ghost, setGhost] = useState<DrawPoint | null>(null);
  const [snap, setSnap] = useState<Xy | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [hovered, setHovered] = useState<string | null>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [editor, setEditor] = useState<Editor | null>(null);
  const [menu, setMenu] = useState<{ id: string; at: Xy } | null>(null);
  const over = useRef(false);
  // Where the press that placed the last point went down: released farther away, that press was
  // a drag, and the release places the next point.
  const pressAt = useRef<Xy | null>(null);
  const monitor = useAlertMonitor();

  // The latest of everything the window listeners read.
  const live = useRef({ props, api, selected, pending, visible });
  useEffect(() => {
    live.current = { props, api, selected, pending, visible };
  });

  // Alert and touch checks on every new last price, run by the terminal's one checker of the coin
  // over what every chart of the coin shows.
  const [watch] = useState<AlertWatch>(() => ({
    visible: () => live.current.visible,
    notify: (s, price, f) => live.current.props.onAlert(s, price, f.drawing.id, f.message),
  }));
  useEffect(() => monitor.watch(symbol, watch), [monitor, symbol, watch]);
  const { lastPrice } = props;
  useEffect(() => {
    if (lastPrice !== null) monitor.price(symbol, watch, lastPrice);
  }, [lastPrice, symbol, monitor, watch]);

  // The modifier-click alert the chart's gestures raise on its root. The event bubbles, so an
  // alert click switched off ("none") is refused here too, whoever raised it.
  useEffect(() => {
    const onAlt = (e: Event) => {
      if (getMouseGestures().alertClickModifier === "none") return;
      const d = (e as CustomEvent<{ price?: unknown; ts?: unknown }>).detail;
      if (typeof d?.price !== "number" || !Number.isFinite(d.price)) return;
      const ts = typeof d.ts === "number" ? d.ts : Date.now() / 1000;
      const p = live.current.props;
      live.current.api.addDrawing(p.symbol, {
        id: newDrawingId(),
        tool: "alert",
        points: [{ ts, price: d.price }],
        timeframe: p.interval,
      });
    };
    plot.root.addEventListener("ht:altClickAlert", onAlt);
    return () => plot.root.removeEventListener("ht:altClickAlert", onAlt);
  }, [plot]);

  // Keys: Escape, Delete and Ctrl+Z over this chart, taken before the workspace's own undo.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (typing(e) || !terminalShown()) return;
      const { props: p, api: a, selected: sel } = live.current;
      if (e.key === "Escape" && (over.current || sel !== null || live.current.pending.length > 0)) {
        setPending([]);
        setGhost(null);
        setSelected(null);
        setDrag(null);
        setMenu(null);
        if (p.tool !== "cursor") p.onToolDone();
      } else if ((e.key === "Delete" || e.key === "Backspace") && sel !== null) {
        a.removeDrawing(p.symbol, sel);
        setSelected(null);
        e.preventDefault();
      } else if (
        e.key.toLowerCase() === "z" &&
        (e.ctrlKey || e.metaKey) &&
        over.current &&
        a.canUndo
      ) {
        a.undoDrawing();
        e.preventDefault();
        e.stopPropagation();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  // The wheel and the middle button over a drawing still zoom and measure.
  const [rootEl, setRootEl] = useState<HTMLDivElement | null>(null);
  useEffect(() => (rootEl === null ? undefined : forwardGestures(rootEl, plot)), [rootEl, plot]);

  // Ctrl+Z belongs to this chart only while the pointer is over it.
  const { container } = props;
  useEffect(() => {
    const enter = () => (over.current = true);
    const leave = () => (over.current = false);
    container.addEventListener("pointerenter", enter);
    container.addEventListener("pointerleave", leave);
    return () => {
      container.removeEventListener("pointerenter", enter);
      container.removeEventListener("pointerleave", leave);
    };
  }, [container]);

  // A menu closes on any press elsewhere.
  useEffect(() => {
    if (menu === null) return;
    const close = (e: PointerEvent) => {
      if (!(e.target as HTMLElement | null)?.closest?.(".ht-drawmenu")) setMenu(null);
    };
    window.addEventListener("pointerdown", close, true);
    return () => window.removeEventListener("pointerdown", close, true);
  }, [menu]);

  if (frame.width <= 0 || frame.height <= 0) return null;
  const W = frame.width;
  const H = frame.height;
  const xy = (p: DrawPoint): Xy => ({ x: frame.xPos(p.ts), y: frame.yPos(p.price) });
  const placeable = (p: Xy) => Number.isFinite(p.x) && Number.isFinite(p.y);

  const pointerXy = (e: { clientX: number; clientY: number }): Xy => {
    const r = props.container.getBoundingClientRect();
    return { x: e.clientX - r.left - frame.left, y: e.clientY - r.top - frame.top };
  };
  const rawPoint = (at: Xy): DrawPoint => ({ ts: frame.xVal(at.x), price: frame.yVal(at.y) });
  const snapped = (at: Xy): DrawPoint => {
    if (!props.magnet) return rawPoint(at);
    return (
      magnetSnap(props.candles(), at, props.magnetMode, frame.xPos, frame.xVal, frame.yPos) ??
      rawPoint(at)
    );
  };

  const colorOf = (d: Drawing) =>
    d.color ??
    (d.tool === "alert"
      ? alertStyle.color === THEME_WARN
        ? (theme.warn ?? "#F5C84A")
        : alertStyle.color
      : d.tool === "text"
        ? (theme.hi ?? "#E6EAF2")
        : (theme.bull ?? "#2CF5A7"));

  const finish = (tool: DrawTool, points: DrawPoint[]) => {
    pressAt.current = null;
    setPending([]);
    setGhost(null);
    const ends = points.map(xy);
    if (points.length === 2 && tool !== "horizontal") {
      const [a, b] = ends;
      if (Math.abs(a!.x - b!.x) <= SHAPE_MIN_PX && Math.abs(a!.y - b!.y) <= SHAPE_MIN_PX) {
        props.onToolDone();
        return;
      }
    }
    const d: Drawing = { id: newDrawingId(), tool, points, timeframe: props.interval };
    if (tool !== "alert") d.color = props.drawColor;
    api.addDrawing(symbol, d);
    if (tool === "alert") playEvent("alertSet");
    if (tool !== "horizontal" && tool !== "alert") props.onToolDone();
  };

  // ---- placing ----
  const onPlacePress = (e: ReactPointerEvent<SVGRectElement>) => {
    if (e.button !== 0 || tool === "cursor") return;
    e.stopPropagation();
    const at = pointerXy(e);
    const p = snapped(at);
    setSelected(null);
    if (tool === "text") {
      setEditor({ kind: "text", at, point: p, value: "" });
      props.onToolDone();
      return;
    }
    const points = [...pending, p];
    if (points.length >= POINTS_OF[tool]) {
      finish(tool, points);
      return;
    }
    setPending(points);
    pressAt.current = at;
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const onPlaceRelease = (e: ReactPointerEvent<SVGRectElement>) => {
    const from = pressAt.current;
    pressAt.current = null;
    if (from === null || e.button !== 0 || tool === "cursor" || tool === "text") return;
    const at = pointerXy(e);
    // A click leaves the point placed; the next click (or drag) places the next one.
    if (Math.abs(at.x - from.x) <= SHAPE_MIN_PX && Math.abs(at.y - from.y) <= SHAPE_MIN_PX) return;
    const points = [...pending, snapped(at)];
    if (points.length >= POINTS_OF[tool]) finish(tool, points);
    else setPending(points);
  };
  const onPlaceMove = (e: ReactPointerEvent<SVGRectElement>) => {
    const at = pointerXy(e);
    const p = snapped(at);
    setGhost(p);
    setSnap(props.magnet ? xy(p) : null);
  };

  // ---- editing ----
  const pressDrawing = (e: ReactPointerEvent<Element>, d: Drawing, index: number) => {
    if (e.button === 2) {
      e.preventDefault();
      e.stopPropagation();
      setMenu({ id: d.id, at: pointerXy(e) });
      return;
    }
    if (e.button !== 0) return;
    e.stopPropagation();
    if (tool === "text" && d.tool !== "text") {
      openCaption(d);
      props.onToolDone();
      return;
    }
    if (tool !== "cursor") return;
    const wasSelected = selected === d.id;
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    setSelected(d.id);
    setDrag({ id: d.id, index, start: rawPoint(pointerXy(e)), orig: d });
    (e.currentTarget as Element & { dataset: DOMStringMap }).dataset.wasSelected = wasSelected
      ? "1"
      : "0";
  };
  const onMove = (e: ReactPointerEvent<SVGSVGElement>) => {
    // A drawing under the pointer hides it from the chart's own layer: keep the crosshair on it.
    const at = pointerXy(e);
    plot.setCursor({ left: at.x, top: at.y });
    if (drag === null) return;
    const now = rawPoint(pointerXy(e));
    const o = drag.orig;
    const dt = now.ts - drag.start.ts;
    const dp = now.price - drag.start.price;
    if (drag.index === -2) {
      const box = boxOf(o.points);
      const fx = box.t1 === box.t0 ? 0.5 : (now.ts - box.t0) / (box.t1 - box.t0);
      const fy = box.p1 === box.p0 ? 0.5 : (box.p1 - now.price) / (box.p1 - box.p0);
      const clamp = (v: number) => Math.min(1, Math.max(0, v));
      api.updateDrawing(symbol, o.id, o.points, { labelPos: { fx: clamp(fx), fy: clamp(fy) } });
      return;
    }
    const flat = o.tool === "horizontal" || o.tool === "alert";
    const points =
      drag.index >= 0
        ? o.points.map((p, i) => (i === drag.index ? (flat ? { ...p, price: now.price } : now) : p))
        : o.points.map((p) => ({ ts: flat ? p.ts : p.ts + dt, price: p.price + dp }));
    api.updateDrawing(symbol, o.id, points);
  };
  const onUp = (e: ReactPointerEvent<SVGSVGElement>) => {
    if (drag === null) return;
    const moved = rawPoint(pointerXy(e));
    const still =
      Math.abs(frame.yPos(moved.price) - frame.yPos(drag.start.price)) < 1 &&
      Math.abs(frame.xPos(moved.ts) - frame.xPos(drag.start.ts)) < 1;
    const target = e.target as Element & { dataset?: DOMStringMap };
    if (still && target.dataset?.wasSelected === "1") setSelected(null);
    setDrag(null);
  };

  const openCaption = (d: Drawing) => {
    const c = centre(d.points.map(xy));
    setEditor({ kind: "caption", at: c, id: d.id, value: d.label ?? "" });
  };
  const commitEditor = () => {
    if (editor === null) return;
    const value = editor.value.trim();
    if (editor.kind === "text" && editor.point && value !== "") {
      api.addDrawing(symbol, {
        id: newDrawingId(),
        tool: "text",
        points: [editor.point],
        text: value,
        timeframe: props.interval,
      });
    } else if (editor.kind === "caption" && editor.id !== undefined) {
      const d = all.find((x) => x.id === editor.id);
      if (d) api.updateDrawing(symbol, d.id, d.points, { label: value === "" ? undefined : value });
    }
    setEditor(null);
  };

  // ---- painting ----
  const paint = (d: Drawing): ReactNode => {
    const pts = d.points.map(xy);
    if (!pts.every(placeable)) return null;
    const color = colorOf(d);
    const sel = selected === d.id;
    const sw = sel ? 2 : 1.5;
    const op = sel ? 1 : 0.85;
    // While a shape is placed, the presses are the placing's: neither the shape being drawn (its
    // end sits under the pointer) nor another drawing under it takes them. The text tool still
    // picks a drawing to caption.
    const takes = d.id !== GHOST_ID && (tool === "cursor" || tool === "text");
    const hit = (shape: ReactNode) => (
      <g
        className="ht-drawing__hit"
        style={{
          pointerEvents: takes ? "stroke" : "none",
          cursor: tool === "cursor" ? "move" : undefined,
        }}
        stroke="transparent"
        strokeWidth={14}
        fill="none"
        onPointerDown={(e) => pressDrawing(e, d, -1)}
        data-own-dblclick={d.tool === "rect" || d.tool === "triangle" ? "" : undefined}
        onDoubleClick={() => (d.tool === "rect" || d.tool === "triangle") && openCaption(d)}
        onContextMenu={(e) => e.preventDefault()}
        onPointerEnter={() => setHovered(d.id)}
        onPointerLeave={() => setHovered(null)}
      >
        {shape}
      </g>
    );
    const [a, b, c] = pts;
    const badge = d.timeframe !== undefined ? `[${d.timeframe}]` : null;
    let body: ReactNode = null;
    switch (d.tool) {
      case "horizontal":
      case "alert": {
        const y = a!.y;
        const alertLine = d.tool === "alert";
        const dash = alertLine ? dashArray(alertStyle).join(",") || undefined : undefined;
        const width = alertLine ? alertStyle.widthPx * (sel ? 1.4 : 1) : sw;
        body = (
          <>
            <line
              x1={0}
              x2={W}
              y1={y}
              y2={y}
              stroke={color}
              strokeWidth={width}
              strokeDasharray={dash}
              opacity={op}
            />
            {hit(<line x1={0} x2={W} y1={y} y2={y} />)}
            <PriceTag right={W} y={y} color={color} text={drawingPriceText(d.points[0]!.price)} />
            {badge !== null && (
              <text x={4} y={y - 4} fill={color} className="ht-drawing__badge">
                {badge}
              </text>
            )}
          </>
        );
        break;
      }
      case "line":
      case "arrow": {
        const right = a!.x >= b!.x ? a! : b!;
        const rightPrice = a!.x >= b!.x ? d.points[0]!.price : d.points[1]!.price;
        const ang = Math.atan2(b!.y - a!.y, b!.x - a!.x);
        const head = (s: number) =>
          `${b!.x - 9 * Math.cos(ang + s * (Math.PI / 7))},${b!.y - 9 * Math.sin(ang + s * (Math.PI / 7))}`;
        body = (
          <>
            <line
              x1={a!.x}
              y1={a!.y}
              x2={b!.x}
              y2={b!.y}
              stroke={color}
              strokeWidth={sw}
              opacity={op}
            />
            {d.tool === "arrow" && (
              <polyline
                points={`${head(1)} ${b!.x},${b!.y} ${head(-1)}`}
                stroke={color}
                strokeWidth={sw}
                fill="none"
              />
            )}
            {hit(<line x1={a!.x} y1={a!.y} x2={b!.x} y2={b!.y} />)}
            {d.tool === "line" && (
              <PriceTag right={W} y={right.y} color={color} text={drawingPriceText(rightPrice)} />
            )}
            {d.tool === "line" && badge !== null && (
              <text x={b!.x + 6} y={b!.y - 4} fill={color} className="ht-drawing__badge">
                {badge}
              </text>
            )}
          </>
        );
        break;
      }
      case "ray": {
        const end = rayEnd(a!, b!, W, H);
        body = (
          <>
            <line
              x1={a!.x}
              y1={a!.y}
              x2={end.x}
              y2={end.y}
              stroke={color}
              strokeWidth={sw}
              opacity={op}
            />
            {hit(<line x1={a!.x} y1={a!.y} x2={end.x} y2={end.y} />)}
          </>
        );
        break;
      }
      case "rect": {
        const x = Math.min(a!.x, b!.x);
        const y = Math.min(a!.y, b!.y);
        const w = Math.abs(a!.x - b!.x);
        const h = Math.abs(a!.y - b!.y);
        body = (
          <>
            <rect
              x={x}
              y={y}
              width={w}
              height={h}
              stroke={color}
              strokeWidth={sw}
              fill={color}
              fillOpacity={0.1}
              opacity={op}
            />
            {hit(<rect x={x} y={y} width={w} height={h} />)}
          </>
        );
        break;
      }
      case "triangle": {
        const poly = `${a!.x},${a!.y} ${b!.x},${b!.y} ${c!.x},${c!.y}`;
        body = (
          <>
            <polygon
              points={poly}
              stroke={color}
              strokeWidth={sw}
              strokeLinejoin="round"
              fill={color}
              fillOpacity={0.1}
              opacity={op}
            />
            {hit(<polygon points={poly} />)}
          </>
        );
        break;
      }
      case "fib": {
        const x0 = Math.min(a!.x, b!.x);
        const p0 = d.points[0]!.price;
        const p1 = d.points[1]!.price;
        body = (
          <>
            {FIB_LEVELS.map((r) => {
              const price = p0 + (p1 - p0) * r;
              const y = frame.yPos(price);
              const strong = r === 0 || r === 0.618 || r === 1;
              return (
                <g key={r}>
                  <line
                    x1={x0}
                    x2={W}
                    y1={y}
                    y2={y}
                    stroke={color}
                    strokeWidth={strong ? 1.2 : 0.8}
                    opacity={strong ? 0.75 : 0.4}
                    strokeDasharray={r > 1 ? "4,3" : undefined}
                  />
                  <text x={x0 + 4} y={y - 3} fill={color} className="ht-drawing__badge">
                    {`${fibRatioText(r)} · ${drawingPriceText(price)}`}
                  </text>
                </g>
              );
            })}
            {hit(<line x1={a!.x} y1={a!.y} x2={b!.x} y2={b!.y} />)}
          </>
        );
        break;
      }
      case "text":
        body = (
          <text
            x={a!.x}
            y={a!.y}
            fill={color}
            className="ht-drawing__text"
            style={{
              pointerEvents: takes ? "all" : "none",
              cursor: tool === "cursor" ? "move" : undefined,
            }}
            onPointerDown={(e) => pressDrawing(e, d, -1)}
            onContextMenu={(e) => e.preventDefault()}
          >
            {d.text ?? ""}
          </text>
        );
        break;
    }
    const caption =
      d.label !== undefined &&
      (d.tool === "ray" || d.tool === "arrow" || d.tool === "rect" || d.tool === "triangle")
        ? captionAt(d, pts)
        : null;
    const handles = sel || hovered === d.id ? pts : [];
    return (
      <g key={d.id} className="ht-drawing" data-id={d.id} data-tool={d.tool}>
        {body}
        {caption !== null && (
          <text
            x={caption.x}
            y={caption.y}
            fill={color}
            textAnchor="middle"
            className="ht-drawing__caption"
            style={{ pointerEvents: tool === "cursor" ? "all" : "none", cursor: "move" }}
            onPointerDown={(e) => pressDrawing(e, d, -2)}
          >
            {d.label}
          </text>
        )}
        {handles.map((p, i) => (
          <circle
            key={i}
            cx={p.x}
            cy={p.y}
            r={sel ? 5 : 3.5}
            fill="#0a0e1a"
            stroke={color}
            style={{ pointerEvents: tool === "cursor" ? "all" : "none", cursor: "grab" }}
            onPointerDown={(e) => pressDrawing(e, d, i)}
          />
        ))}
      </g>
    );
  };

  const selDrawing = visible.find((d) => d.id === selected);
  const selPts = selDrawing?.points.map(xy).filter(placeable) ?? [];
  const ghostDrawing: Drawing | null =
    tool !== "cursor" && pending.length > 0 && ghost !== null
      ? {
          id: GHOST_ID,
          tool: pending.length === 1 && tool === "triangle" ? "line" : tool,
          points: [...pending, ghost].slice(0, POINTS_OF[tool]),
          color: props.drawColor,
        }
      : null;
  const menuDrawing = menu === null ? undefined : all.find((d) => d.id === menu.id);

  return (
    <div ref={setRootEl} className="ht-drawlayer" style={plotBoxStyle(frame)}>
      <svg
        width={W}
        height={H}
        style={{ position: "absolute", inset: 0, overflow: "hidden", pointerEvents: "none" }}
        onPointerMove={onMove}
        onPointerUp={onUp}
        onPointerCancel={() => setDrag(null)}
      >
        {tool !== "cursor" && (
          <rect
            className="ht-drawlayer__catch"
            width={W}
            height={H}
            fill="transparent"
            style={{ pointerEvents: "all", cursor: "crosshair" }}
            onPointerDown={onPlacePress}
            onPointerMove={onPlaceMove}
            onPointerUp={onPlaceRelease}
            onPointerLeave={() => setSnap(null)}
          />
        )}
        {visible.map(paint)}
        {ghostDrawing !== null &&
          ghostDrawing.points.length >= POINTS_OF[ghostDrawing.tool] &&
          paint(ghostDrawing)}
        {snap !== null && (
          <g stroke={theme.warn ?? "#F5C84A"} fill="none" style={{ pointerEvents: "none" }}>
            <circle cx={snap.x} cy={snap.y} r={6} />
            <circle cx={snap.x} cy={snap.y} r={2.5} fill={theme.warn ?? "#F5C84A"} />
          </g>
        )}
      </svg>
      {selDrawing !== undefined && selPts.length > 0 && (
        <button
          type="button"
          className="ht-drawlayer__delete"
          title={tr("Delete drawing (Del)")}
          style={{
            left: Math.max(...selPts.map((p) => p.x)) + 6,
            top: Math.min(...selPts.map((p) => p.y)) - 24,
          }}
          onClick={() => {
            api.removeDrawing(symbol, selDrawing.id);
            setSelected(null);
          }}
        >
          ✕
        </button>
      )}
      {editor !== null && (
        <input
          className="ht-drawlayer__editor"
          autoFocus
          placeholder={editor.kind === "text" ? tr("text…") : tr("label…")}
          style={{ left: editor.at.x, top: editor.at.y - 12 }}
          value={editor.value}
          onChange={(e) => setEditor({ ...editor, value: e.target.value })}
          onBlur={commitEditor}
          onKeyDown={(e) => {
            if (e.key === "Enter") commitEditor();
            else if (e.key === "Escape") setEditor(null);
            e.stopPropagation();
          }}
        />
      )}
      {menu !== null && menuDrawing !== undefined && (
        <div
          className="ht-menu ht-drawmenu"
          style={{ left: menu.at.x, top: menu.at.y }}
          onPointerLeave={() => setMenu(null)}
        >
          {menuDrawing.tool !== "text" && menuDrawing.tool !== "alert" && (
            <div className="ht-drawmenu__swatches">
              {SWATCHES.map((c) => (
                <button
                  key={c}
                  type="button"
                  className="ht-drawmenu__swatch"
                  style={{ background: c }}
                  aria-label={c}
                  onClick={() => {
                    api.updateDrawing(symbol, menuDrawing.id, menuDrawing.points, { color: c });
                    setMenu(null);
                  }}
                />
              ))}
            </div>
          )}
          {menuDrawing.tool !== "text" && (
            <button
              type="button"
              className="ht-menu__item"
              onClick={() => {
                const on = !(menuDrawing.tool === "alert" || menuDrawing.alertOn === true);
                if (menuDrawing.tool !== "alert") {
                  api.updateDrawing(symbol, menuDrawing.id, menuDrawing.points, { alertOn: on });
                  if (on) {
                    playEvent(
                      menuDrawing.tool === "line" || menuDrawing.tool === "ray"
                        ? "trendlineAlert"
                        : "alertSet",
                    );
                  }
                }
                setMenu(null);
              }}
            >
              {menuDrawing.tool === "alert" || menuDrawing.alertOn === true
                ? tr("🔔 Alert: on")
                : tr("🔕 Alert: off")}
            </button>
          )}
          <button
            type="button"
            className="ht-menu__item"
            onClick={() => {
              api.removeDrawing(symbol, menuDrawing.id);
              if (selected === menuDrawing.id) setSelected(null);
              setMenu(null);
            }}
          >
            {tr("✕ Delete")}
          </button>
        </div>
      )}
    </div>
  );
}

/** The tags' face (the badge's, styles.css), so that a tag is as wide as its price as drawn. */
const measureTag = measureInMono("600 10px");

function PriceTag({
  right,
  y,
  color,
  text,
}: {
  right: number;
  y: number;
  color: string;
  text: string;
}) {
  const box = priceTagBox(text, right, measureTag);
  return (
    <g className="ht-drawing__tag" style={{ pointerEvents: "none" }}>
      <rect
        x={box.x}
        y={y - 7}
        width={box.width}
        height={14}
        rx={3}
        fill="rgba(5,10,25,0.88)"
        stroke={color}
      />
      <text
        x={box.x + box.width / 2}
        y={y + 3.5}
        fill={color}
        textAnchor="middle"
        className="ht-drawing__badge"
      >
        {text}
      </text>
    </g>
  );
}

function boxOf(points: readonly DrawPoint[]) {
  const ts = points.map((p) => p.ts);
  const ps = points.map((p) => p.price);
  return { t0: Math.min(...ts), t1: Math.max(...ts), p0: Math.min(...ps), p1: Math.max(...ps) };
}

function centre(pts: readonly Xy[]): Xy {
  const n = Math.max(1, pts.length);
  return { x: pts.reduce((s, p) => s + p.x, 0) / n, y: pts.reduce((s, p) => s + p.y, 0) / n };
}

/** The caption's place: `labelPos` within the shape's box (the centroid of a triangle). */
function captionAt(d: Drawing, pts: readonly Xy[]): Xy {
  if (d.labelPos === undefined) return centre(d.tool === "triangle" ? pts : [pts[0]!, pts[1]!]);
  const xs = pts.map((p) => p.x);
  const ys = pts.map((p) => p.y);
  const left = Math.min(...xs);
  const top = Math.min(...ys);
  return {
    x: left + d.labelPos.fx * (Math.max(...xs) - left),
    y: top + d.labelPos.fy * (Math.max(...ys) - top),
  };
}
