// The true-ATR HUD: how much of the symbol's normal daily range today has already used, and the
// widest stop and nearest 3:1 target that range allows. A trader drags it anywhere in the chart
// box; the place is kept as fractions of the box, so it survives resizes, and a double-click
// puts it back above the volume band.

import { useState, type PointerEvent as ReactPointerEvent } from "react";
import type uPlot from "uplot";
import type { TrueAtrResult } from "@halvern/chart";
import { tr } from "@halvern/ui";
import { priceAtTick } from "./ChartHud";
import { usePlotFrame } from "./PositionOverlay";
import { useTrueAtr, type TrueAtrFetch } from "./useTrueAtr";
import "./trueAtrHud.css";

export const TRUE_ATR_HUD_POS_KEY = "halvern.trueAtrHudPos";

/** The volume band at the bottom of the plot; the HUD sits just above it by default. */
const VOLUME_FRACTION = 0.15;

export type AtrTone = "bull" | "warn" | "bear";

/** How spent today is: from 80 % of the ATR there is no energy left, from half it is a risk. */
export function atrVerdict(traveledPct: number): { text: string; tone: AtrTone } {
  if (traveledPct >= 0.8) return { text: tr("No energy — avoid"), tone: "bear" };
  if (traveledPct >= 0.5) return { text: tr("Caution — half spent"), tone: "warn" };
  return { text: tr("Entry OK"), tone: "bull" };
}

export interface AtrHudRow {
  label: string;
  value: string;
  toned?: boolean;
}

/** The HUD's rows for a result, the price the percents are of, and the symbol's tick. */
export function trueAtrRows(r: TrueAtrResult, price: number, tick: number): AtrHudRow[] {
  const pct = (d: number) => (price > 0 ? `${((d / price) * 100).toFixed(2)}%` : "—");
  return [
    { label: tr("ATR (D1)"), value: priceAtTick(r.atr, tick) },
    {
      label: tr("Today"),
      value: `${Math.round(r.traveledPct * 100)}${tr("% of ATR")}`,
      toned: true,
    },
    { label: tr("Max SL"), value: `${priceAtTick(r.slDist, tick)} · ${pct(r.slDist)}` },
    { label: tr("Min TP 3:1"), value: `${priceAtTick(r.tpDist, tick)} · ${pct(r.tpDist)}` },
  ];
}

interface HudPos {
  fx: number;
  fy: number;
}

/** Stores the place (null forgets it); a refused write leaves the place to this page alone. */
function writePos(pos: HudPos | null): void {
  try {
    if (pos === null) localStorage.removeItem(TRUE_ATR_HUD_POS_KEY);
    else localStorage.setItem(TRUE_ATR_HUD_POS_KEY, JSON.stringify(pos));
  } catch {
    // Storage full or refused: the HUD stays where it was dropped until the chart closes.
  }
}

function readPos(): HudPos | null {
  try {
    const p = JSON.parse(localStorage.getItem(TRUE_ATR_HUD_POS_KEY) ?? "null") as unknown;
    const { fx, fy } = (p ?? {}) as { fx?: unknown; fy?: unknown };
    if (typeof fx === "number" && typeof fy === "number" && Number.isFinite(fx + fy)) {
      return { fx: Math.min(1, Math.max(0, fx)), fy: Math.min(1, Math.max(0, fy)) };
    }
  } catch {
    // An unreadable place: the default one.
  }
  return null;
}

export interface TrueAtrHudProps {
  plot: uPlot;
  container: HTMLElement;
  symbol: string;
  /** The chart's current price; the last daily close stands in without one. */
  price: number | null;
  tick: number;
  fetch?: TrueAtrFetch;
}

interface Drag {
  /** Where the HUD was grabbed inside itself. */
  dx: number;
  dy: number;
  /** Its top-left corner in the chart box, and its size. */
  x: number;
  y: number;
  w: number;
  h: number;
}

export function TrueAtrHud(props: TrueAtrHudProps) {
  const frame = usePlotFrame(props.plot, props.container);
  const result = useTrueAtr(props.symbol, true, props.fetch);
  const [pos, setPos] = useState<HudPos | null>(readPos);
  const [drag, setDrag] = useState<Drag | null>(null);
  if (result === null || !(result.atr > 0)) return null;

  const price = props.price !== null && props.price > 0 ? props.price : result.todayClose;
  const verdict = atrVerdict(result.traveledPct);
  // A stored place is the fraction of the room the box leaves around the HUD, so it stays
  // wholly inside at any size.
  const place =
    drag !== null
      ? { left: drag.x, top: drag.y }
      : pos !== null
        ? {
            left: `${pos.fx * 100}%`,
            top: `${pos.fy * 100}%`,
            transform: `translate(-${pos.fx * 100}%, -${pos.fy * 100}%)`,
          }
        : {
            left: frame.left + 8,
            top: frame.top + frame.height * (1 - VOLUME_FRACTION) - 4,
            transform: "translateY(-100%)",
          };

  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const box = props.container.getBoundingClientRect();
    const own = e.currentTarget.getBoundingClientRect();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    setDrag({
      dx: e.clientX - own.left,
      dy: e.clientY - own.top,
      x: own.left - box.left,
      y: own.top - box.top,
      w: own.width,
      h: own.height,
    });
  };
  const move = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (drag === null) return;
    const box = props.container.getBoundingClientRect();
    const x = Math.min(e.clientX - box.left - drag.dx, box.width - drag.w);
    const y = Math.min(e.clientY - box.top - drag.dy, box.height - drag.h);
    setDrag({ ...drag, x: Math.max(0, x), y: Math.max(0, y) });
  };
  const up = () => {
    if (drag === null) return;
    const box = props.container.getBoundingClientRect();
    const roomX = box.width - drag.w;
    const roomY = box.height - drag.h;
    if (roomX > 0 && roomY > 0) {
      const next = { fx: drag.x / roomX, fy: drag.y / roomY };
      writePos(next);
      setPos(next);
    }
    setDrag(null);
  };
  const reset = () => {
    writePos(null);
    setPos(null);
  };

  return (
    <div
      className="ht-atrhud"
      style={place}
      title={tr("Drag to move · double-click to reset")}
      data-testid="true-atr-hud"
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onPointerCancel={up}
      onDoubleClick={reset}
    >
      <div className="ht-atrhud__head">
        {tr("TRUE ATR · ")}
        <span className={`ht-atrhud--${verdict.tone}`}>{verdict.text}</span>
      </div>
      {trueAtrRows(result, price, props.tick).map((row) => (
        <div className="ht-atrhud__row" key={row.label}>
          <span>{row.label}</span>
          <span className={row.toned ? `ht-atrhud--${verdict.tone}` : undefined}>{row.value}</span>
        </div>
      ))}
    </div>
  );
}
