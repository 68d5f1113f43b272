// The ladder's foreground layer, painted on the main thread over the grid each time the canvas
// repaints: the hover row and its distance badge, the focus pulse, own orders in the MY column,
// the entry row, the executed-trade conveyor, the focus-mode gutter, and the edge pulse of large
// prints beyond the view. Rows are placed by the nearest row: index round((top − p) / step).

import { withAlpha } from "@halvern/tokens";
import { formatUsdShort } from "../../shared/usdShort";
import {
  BOT_COLOUR,
  Conveyor,
  conveyorSlots,
  flightAlpha,
  flightRadius,
  flightX,
  type ConveyorTrade,
  type Flight,
} from "./conveyor";
import type { DrawingMark } from "./drawingsFeed";
import { levelsInRow, type FeedLevel } from "./globalLevels";
import type { GridFrame } from "./gridFrame";
import type { LiqLevel } from "./liqLevels";
import type { GridTheme } from "./ladderGrid";
import type { HitModel } from "./hits";
import type { LadderViewProps } from "./viewProps";

export const ROW = 20;
const FOCUS_PULSE_MS = 6000;
const EDGE_GUARD_MS = 500;

export interface ForegroundOrder {
  price: number;
  qty: number;
  kind: "LIMIT" | "SL" | "TP";
  pending: boolean;
}

export interface ForegroundInput {
  frame: GridFrame;
  top: number;
  step: number;
  theme: GridTheme;
  view: LadderViewProps;
  now: number;
  reducedMotion: boolean;
  hoverPrice: number | null;
  focusPulse: { price: number; until: number } | null;
  mid: number | null;
  centre: number | null;
  orders: readonly ForegroundOrder[];
  /** The order being dragged: drawn faint at its source row. */
  dragging: { kind: ForegroundOrder["kind"]; price: number } | null;
  entryPrice: number | null;
  positionSize: number;
  /** Confirmed and realised liquidation levels; empty while that layer is off. */
  liq: readonly LiqLevel[];
  realised: readonly LiqLevel[];
  /** Support and resistance of a chart of this coin. */
  levels: readonly FeedLevel[];
  /** Chart drawings of this coin at the current time. */
  drawings: readonly DrawingMark[];
  /** Rows of the footprint's leading execution line, top to bottom. */
  leadingRows: readonly number[];
}

export type Edge = "top" | "bottom";

/** "+0.42%" / "−1.20%": the hover row's distance from the reference price. */
export function hoverBadgeText(hover: number, reference: number): string {
  const pct = ((hover - reference) / reference) * 100;
  return `${pct >= 0 ? "+" : "\u2212"}${Math.abs(pct).toFixed(2)}%`;
}

/** At most five significant digits, no trailing zeros. */
export function coinSize(v: number): string {
  return String(Number(v.toPrecision(5)));
}

/** The MY column label: a close-position stop or target shows the position's size. */
export function orderLabel(
  o: ForegroundOrder,
  positionSize: number,
  unit: LadderViewProps["qtyUnit"],
): string {
  const size = o.qty > 0 ? o.qty : o.kind === "LIMIT" ? 0 : Math.abs(positionSize);
  if (size === 0) return o.kind;
  return unit === "usd" ? formatUsdShort(size * o.price) : coinSize(size);
}

export class LadderForeground {
  readonly conveyor: Conveyor;
  private lastEdge: Record<Edge, number> = { top: -Infinity, bottom: -Infinity };

  constructor(hits: HitModel) {
    this.conveyor = new Conveyor(hits);
  }

  /** One new print: the edge check first (every print), then the belt. Returns the edge to
   *  flash, or null. */
  addTrade(
    t: ConveyorTrade,
    ctx: {
      view: LadderViewProps;
      step: number;
      top: number | null;
      rows: number;
      highlightUsd: number;
      reducedMotion: boolean;
    },
    now: number,
  ): Edge | null {
    let edge: Edge | null = null;
    if (!ctx.reducedMotion && ctx.top !== null && t.price * t.qty >= ctx.highlightUsd) {
      const e: Edge | null =
        t.price > ctx.top ? "top" : t.price < ctx.top - ctx.rows * ctx.step ? "bottom" : null;
      if (e && now - this.lastEdge[e] >= EDGE_GUARD_MS) {
        this.lastEdge[e] = now;
        edge = e;
      }
    }
    this.conveyor.add(
      t,
      { floorUsd: ctx.view.flyThresholdUsd, showBots: ctx.view.showBotTicks, step: ctx.step },
      now,
    );
    return edge;
  }

  paint(ctx: CanvasRenderingContext2D, f: ForegroundInput): void {
    const { frame, theme, step, top } = f;
    const w = frame.w;
    const rows = frame.rowsVisible;
    const rowOf = (p: number) => Math.round((top - p) / step);
    const visible = (r: number) => r >= 0 && r < rows;
    const mono = (px: number, bold = false) => `${bold ? "bold " : ""}${px}px ${frame.fontMono}`;

    this.paintContext(ctx, f);

    // Hover wash and the focus pulse.
    if (f.hoverPrice !== null && visible(rowOf(f.hoverPrice))) {
      ctx.fillStyle = "rgba(230,234,242,0.08)";
      ctx.fillRect(0, rowOf(f.hoverPrice) * ROW, w, 19);
    }
    if (f.focusPulse && visible(rowOf(f.focusPulse.price))) {
      const remain = Math.max(0, (f.focusPulse.until - f.now) / FOCUS_PULSE_MS);
      const breathe = f.reducedMotion ? 1 : 0.55 + 0.45 * Math.sin(f.now / 160);
      const y = rowOf(f.focusPulse.price) * ROW;
      ctx.fillStyle = withAlpha(theme.acc, remain * 0.28 * breathe);
      ctx.fillRect(0, y, w, ROW);
      ctx.fillStyle = withAlpha(theme.acc, remain * 0.9);
      ctx.fillRect(0, y, 2, ROW);
      ctx.fillRect(w - 2, y, 2, ROW);
    }

    // Own orders in the MY column.
    const myX = frame.myX;
    ctx.font = mono(10);
    ctx.textAlign = "center";
    ctx.textBaseline = "alphabetic";
    for (const o of f.orders) {
      const r = rowOf(o.price);
      if (!visible(r)) continue;
      const y = r * ROW;
      const colour = o.kind === "SL" ? theme.bear : o.kind === "TP" ? theme.bull : theme.hi;
      const dragged =
        f.dragging !== null &&
        f.dragging.kind === o.kind &&
        Math.abs(f.dragging.price - o.price) <= step / 2;
      ctx.globalAlpha = dragged ? 0.35 : 1;
      ctx.strokeStyle = colour;
      ctx.lineWidth = 1;
      ctx.setLineDash(o.pending ? [2, 2] : []);
      ctx.strokeRect(myX + 2.5, y + 3.5, 51, 13);
      ctx.setLineDash([]);
      ctx.fillStyle = colour;
      ctx.fillText(orderLabel(o, f.positionSize, f.view.qtyUnit), myX + 28, y + 13.6);
      ctx.globalAlpha = 1;
    }

    // Hover distance badge, unless an own order sits on the hover row.
    const ref = f.mid ?? f.centre;
    if (f.hoverPrice !== null && ref !== null && ref > 0 && visible(rowOf(f.hoverPrice))) {
      const hover = f.hoverPrice;
      const onOrder = f.orders.some((o) => Math.abs(o.price - hover) <= step / 2);
      if (!onOrder) {
        const text = hoverBadgeText(hover, ref);
        ctx.font = mono(10);
        const tw = ctx.measureText(text).width;
        const y = rowOf(hover) * ROW;
        ctx.fillStyle = "rgba(10,14,24,0.92)";
        ctx.fillRect(w - tw - 7, y + 1, tw + 7, 18);
        ctx.fillStyle = hover >= ref ? theme.bull : theme.bear;
        ctx.textAlign = "right";
        ctx.textBaseline = "middle";
        ctx.fillText(text, w - 3, y + 10);
      }
    }

    // Entry row.
    if (f.entryPrice !== null && visible(rowOf(f.entryPrice))) {
      const y = rowOf(f.entryPrice) * ROW;
      const side = f.positionSize < 0 ? theme.bear : theme.bull;
      ctx.fillStyle = withAlpha(side, 0.35);
      ctx.fillRect(frame.priceX, y, frame.priceColW, ROW);
    }

    if (f.leadingRows.length >= 2) {
      const x = frame.newestColLeft + frame.colW / 2;
      ctx.strokeStyle = withAlpha(theme.acc, 0.7);
      ctx.lineWidth = 1;
      ctx.beginPath();
      f.leadingRows.forEach((r, i) => {
        const y = r * ROW + ROW / 2;
        if (i === 0) ctx.moveTo(x, y);
        else ctx.lineTo(x, y);
      });
      ctx.stroke();
    }

    this.paintConveyor(ctx, f, rowOf, visible, mono);

    if (f.view.focusMode) {
      ctx.fillStyle = withAlpha(theme.acc, 0.14);
      ctx.fillRect(0, 0, 3, frame.h);
      ctx.fillStyle = withAlpha(theme.acc, 0.7);
      for (let i = 0; i < 3; i++) ctx.fillRect(0, 6 + 7 * i, 3, 4);
    }
  }

  /** Per visible row: liquidation stubs and levels, chart levels with their tag, drawings. */
  private paintContext(ctx: CanvasRenderingContext2D, f: ForegroundInput): void {
    const { frame, theme, step, top } = f;
    const w = frame.w;
    const near = (p: number, price: number) => Math.abs(p - price) <= step / 2;
    for (let r = 0; r < frame.rowsVisible; r++) {
      const price = top - r * step;
      const y = r * ROW;
      const realised = f.realised.find((l) => near(l.price, price));
      if (realised) {
        ctx.fillStyle =
          realised.longUsd >= realised.shortUsd
            ? "rgba(255,140,170,0.45)"
            : "rgba(120,235,190,0.45)";
        ctx.fillRect(0, y + 9, 8, 2);
      }
      const liq = f.liq.find((l) => near(l.price, price));
      if (liq) {
        const colour = liq.longUsd > liq.shortUsd ? theme.bear : theme.bull;
        ctx.fillStyle = withAlpha(colour, 0.9);
        ctx.fillRect(0, y, 3, 19);
        ctx.fillStyle = withAlpha(colour, 0.13);
        ctx.fillRect(0, y, w, 19);
      }
      const tag = f.levels.length > 0 ? levelsInRow(f.levels, price, step) : null;
      if (tag) {
        const colour = tag.resistance ? theme.bear : theme.bull;
        ctx.fillStyle = withAlpha(colour, tag.key ? 0.17 : 0.09);
        ctx.fillRect(0, y, w, ROW);
        ctx.fillStyle = withAlpha(colour, 0.95);
        ctx.fillRect(w - 3, y, 3, ROW);
        ctx.font = `600 ${Math.min(10, ROW - 2)}px ${frame.fontMono}`;
        const tw = ctx.measureText(tag.tag).width;
        ctx.fillStyle = "rgba(8,10,16,0.82)";
        ctx.fillRect(w - 12 - tw, y + 3, tw + 8, ROW - 6);
        ctx.fillStyle = colour;
        ctx.textAlign = "right";
        ctx.textBaseline = "middle";
        ctx.fillText(tag.tag, w - 8, y + ROW / 2);
      }
      for (const d of f.drawings) {
        if (!near(d.price, price)) continue;
        ctx.fillStyle = d.color ?? "rgba(74,168,255,0.95)";
        ctx.fillRect(0, y + 10 - Math.round(((d.price - price) / step) * ROW) - 1, w, 2);
      }
    }
  }

  private paintConveyor(
    ctx: CanvasRenderingContext2D,
    f: ForegroundInput,
    rowOf: (p: number) => number,
    visible: (r: number) => boolean,
    mono: (px: number, bold?: boolean) => string,
  ): void {
    const { frame, theme, view } = f;
    const slots = conveyorSlots(view.tickCount);
    const newest = this.conveyor.newestSeq;
    const xNew = frame.cellLeft - 4;
    const xOld = frame.clX + frame.clW - frame.colW / 2;
    const drawn: { x: number; y: number; k: number; fl: Flight }[] = [];
    for (const fl of this.conveyor.flights) {
      const k = newest - fl.seq;
      const x = flightX(k, slots, xNew, xOld);
      const r = rowOf(fl.price);
      if (x === null || !visible(r)) continue;
      drawn.push({ x, y: r * ROW + ROW / 2, k, fl });
    }
    if (view.tickConnector && drawn.length >= 2) {
      ctx.strokeStyle = "rgba(140,150,172,0.5)";
      ctx.lineWidth = 1;
      ctx.beginPath();
      drawn.forEach((d, i) => (i === 0 ? ctx.moveTo(d.x, d.y) : ctx.lineTo(d.x, d.y)));
      ctx.stroke();
    }
    ctx.textAlign = "center";
    ctx.textBaseline = "alphabetic";
    for (const { x, y, k, fl } of drawn) {
      const alpha = flightAlpha(k, slots);
      const colour = fl.bot ? BOT_COLOUR : fl.buy >= fl.sell ? theme.bull : theme.bear;
      const r = flightRadius(fl.value, view.tickSizeScale);
      ctx.fillStyle = withAlpha(colour, alpha * 0.28);
      ctx.beginPath();
      ctx.arc(x, y, 1.8 * r, 0, Math.PI * 2);
      ctx.fill();
      ctx.fillStyle = withAlpha(colour, alpha);
      ctx.beginPath();
      ctx.arc(x, y, r, 0, Math.PI * 2);
      ctx.fill();
      if (fl.market || fl.bot) {
        ctx.strokeStyle = fl.bot ? BOT_COLOUR : theme.hi;
        ctx.lineWidth = 1.2;
        ctx.beginPath();
        ctx.arc(x, y, r + 2, 0, Math.PI * 2);
        ctx.stroke();
      }
      if (view.tickShowLabel) {
        const bold = boldLabel(fl.value, fl.bot, view.flyThresholdUsd);
        ctx.font = mono(10, bold);
        ctx.fillStyle = withAlpha(colour, Math.max(0.35, alpha));
        const label = fl.bot
          ? `bot ×${fl.botCount} · ${formatUsdShort(fl.botUsd * Math.max(1, fl.botCount))}`
          : formatUsdShort(fl.value);
        ctx.fillText(label, x, y - r - 4);
      }
    }
  }
}

/** Whether a flight's label is bold: a bot's, or a value of at least four times the floor. */
export function boldLabel(value: number, bot: boolean, floorUsd: number): boolean {
  return bot || value >= 4 * floorUsd;
}
