// The stack of oscillator sub-panes under the price pane. Each is a canvas aligned to the main
// plot's box and x scale, so it stays in step while the chart pans, painted on the frame hub's
// secondary turns, with its own legend and a strip on its top edge to resize it.

import { tr } from "@halvern/ui";
import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent } from "react";
import type uPlot from "uplot";
import { secondaryFrameMs, type ChartCandle } from "../../adapter";
import { frameHub } from "../../frameHub";
import { barAt, clearHover, getHover, setHover } from "../../hover";
import { useVisibleRef } from "../../useVisibleRef";
import { computeStudy } from "../compute";
import { paneIds } from "../instances";
import { type Frame } from "../paint";
import type { StudyContext } from "../studyContext";
import { PANE_H, clampPaneH, paneRange, paneY } from "../paneScale";
import { STUDY_DEFS } from "../registry";
import { paintStudies } from "../studyLayer";
import { tokenColor, withAlpha } from "../style";
import type { StudyEnv, StudyInstance, StudyOutput } from "../types";
import { StudyLegend } from "./StudyLegend";

export interface StudyPanesProps {
  chart: { readonly current: uPlot | null };
  candles: () => readonly ChartCandle[];
  studies: readonly StudyInstance[];
  onPatch: (next: StudyInstance[]) => void;
  symbol: string;
  tfSec: number;
  heights: Readonly<Record<string, number>>;
  onHeight: (pane: string, height: number) => void;
}

function pxRatio(): number {
  return typeof devicePixelRatio === "number" && devicePixelRatio > 0 ? devicePixelRatio : 1;
}

/** Paints one pane on a context pre-scaled to CSS px; answers whether any of its studies had a
 *  value to show. */
export function paintPane(
  ctx: StudyContext,
  u: Pick<uPlot, "bbox" | "scales">,
  candles: readonly ChartCandle[],
  list: readonly StudyInstance[],
  env: StudyEnv,
  height: number,
): boolean {
  const xs = u.scales.x;
  if (candles.length < 2 || xs?.min == null || xs.max == null || xs.max <= xs.min) return true;
  const dpr = pxRatio();
  const plotLeft = u.bbox.left / dpr;
  const plotW = u.bbox.width / dpr;
  const xmin = xs.min;
  const xmax = xs.max;
  const xOfT = (t: number) => plotLeft + ((t - xmin) / (xmax - xmin)) * plotW;
  const items: { instance: StudyInstance; output: StudyOutput }[] = [];
  for (const instance of list) {
    const output = computeStudy(instance, candles, env);
    if (output !== null) items.push({ instance, output });
  }
  const n = candles.length;
  let i0 = 0;
  while (i0 < n - 1 && candles[i0]!.time < xmin) i0++;
  let i1 = n - 1;
  while (i1 > i0 && candles[i1]!.time > xmax) i1--;
  i0 = Math.max(0, i0 - 1);
  i1 = Math.min(n - 1, i1 + 1);
  const range = paneRange(items, i0, i1);
  const barW = Math.abs(xOfT(candles[1]!.time) - xOfT(candles[0]!.time)) || 4;
  const frame: Frame = {
    ctx,
    px: 1,
    x: (i) => xOfT(candles[i]!.time),
    y: (v) => paneY(v, range, height),
    i0,
    i1,
    barW,
    gutter: true,
    top: 0,
    bottom: height,
    left: plotLeft,
    right: plotLeft + plotW,
  };
  const hover = getHover();
  if (hover !== null) {
    const x0 = xOfT(hover.t0) - barW / 2;
    const x1 = xOfT(hover.t1) + barW / 2;
    const hi = tokenColor("hi");
    const grad = ctx.createLinearGradient(0, height, 0, 0);
    grad.addColorStop(0, withAlpha(hi, 0.14));
    grad.addColorStop(1, withAlpha(hi, 0));
    ctx.fillStyle = grad;
    ctx.fillRect(x0, 0, x1 - x0, height);
  }
  const canvas = (ctx as { canvas?: { width: number; height: number } }).canvas;
  paintStudies(frame, items, { x: 0, y: 0, w: canvas?.width ?? 0, h: canvas?.height ?? 0 });
  return items.some((it) => Object.values(it.output.plots).some((v) => v.some((x) => x !== null)));
}

function StudyPane(props: StudyPanesProps & { pane: string; list: StudyInstance[] }) {
  const { pane, list, chart, onHeight } = props;
  const canvas = useRef<HTMLCanvasElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const visible = useVisibleRef(box);
  const stored = clampPaneH(props.heights[pane] ?? PANE_H);
  const [dragH, setDragH] = useState<number | null>(null);
  const height = dragH ?? stored;
  const live = useRef({ props, height });
  useLayoutEffect(() => {
    live.current = { props, height };
  });
  const [empty, setEmpty] = useState(false);
  const emptyRef = useRef(false);

  const firstId = list[0]?.id ?? "";
  useEffect(() => {
    let last = -Infinity;
    return frameHub.register({
      id: `study-pane-${pane}-${firstId}`,
      cls: "secondary",
      minIntervalMs: secondaryFrameMs,
      draw: (now) => {
        if (now - last < secondaryFrameMs() || !visible.current) return;
        last = now;
        const c = canvas.current;
        const { props: p, height: h } = live.current;
        if (!c) return;
        const dpr = pxRatio();
        const w = c.clientWidth;
        if (c.width !== Math.round(w * dpr) || c.height !== Math.round(h * dpr)) {
          c.width = Math.round(w * dpr);
          c.height = Math.round(h * dpr);
        }
        const ctx = c.getContext("2d");
        if (!ctx) return;
        ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
        ctx.clearRect(0, 0, w, h);
        const u = p.chart.current;
        if (!u) return;
        const shown = p.studies.filter((s) => s.pane === pane && s.visible);
        const has = paintPane(
          ctx as unknown as StudyContext,
          u,
          p.candles(),
          shown,
          { symbol: p.symbol, tfSec: p.tfSec },
          h,
        );
        const isEmpty = shown.length > 0 && !has;
        if (isEmpty !== emptyRef.current) {
          emptyRef.current = isEmpty;
          setEmpty(isEmpty);
        }
      },
    });
  }, [pane, firstId, visible]);

  // Resizing from the top edge: the height is kept locally while dragging and reported once.
  const startDrag = (e: PointerEvent) => {
    e.preventDefault();
    const startY = e.clientY;
    const startH = stored;
    let h = startH;
    const move = (m: globalThis.PointerEvent) => {
      h = clampPaneH(startH + (startY - m.clientY));
      setDragH(h);
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      setDragH(null);
      if (h !== startH) onHeight(pane, h);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const hoverAt = (clientX: number) => {
    const u = chart.current;
    const el = box.current;
    if (!u || !el) return;
    const x = clientX - el.getBoundingClientRect().left - u.bbox.left / pxRatio();
    const bar = barAt(
      props.candles().map((c) => c.time),
      u.posToVal(x, "x"),
    );
    if (bar === null) return;
    if (setHover({ t0: bar, t1: bar, src: "pane" })) u.redraw(false, false);
  };
  useEffect(
    () => () => {
      if (clearHover("pane")) chart.current?.redraw(false, false);
    },
    [chart],
  );

  return (
    <div
      ref={box}
      className="ht-study-pane"
      data-pane={pane}
      style={{ height }}
      onPointerMove={(e) => hoverAt(e.clientX)}
      onPointerLeave={() => {
        if (clearHover("pane")) chart.current?.redraw(false, false);
      }}
    >
      <div
        className="ht-study-pane__grip"
        title={tr("Drag to resize · double-click to reset")}
        aria-label={tr("Resize pane")}
        role="separator"
        onPointerDown={startDrag}
        onDoubleClick={() => onHeight(pane, PANE_H)}
      />
      <canvas ref={canvas} className="ht-study-pane__canvas" style={{ height }} />
      {empty && <div className="ht-study-pane__empty">{tr("No data for this market yet")}</div>}
      <StudyLegend
        chart={chart}
        candles={props.candles}
        studies={props.studies}
        placement={pane}
        onPatch={props.onPatch}
        env={{ symbol: props.symbol, tfSec: props.tfSec }}
      />
    </div>
  );
}

export function StudyPanes(props: StudyPanesProps) {
  const panes = paneIds(props.studies.filter((s) => STUDY_DEFS[s.type] !== undefined));
  if (panes.length === 0) return null;
  return (
    <div className="ht-study-panes">
      {panes.map((pane) => (
        <StudyPane
          key={pane}
          {...props}
          pane={pane}
          list={props.studies.filter((s) => s.pane === pane)}
        />
      ))}
    </div>
  );
}
