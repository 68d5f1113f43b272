// The ladder's foreground layer, painted on the main thread over the grid each time the canvas
// repaints: the hover row and its distance badge, the focus pulse, own orders in the MY column,
// the position's tint to the live price, its stop-loss and take-profit tags, the drag target, the
// entry row with its size, the risk and reward brackets, the executed-trade conveyor, the
// focus-mode gutter, and the edge pulse of large prints beyond the view. Rows are placed by the nearest row: index round((top − p) / step).

import type { VolumeNode } from "@halvern/chart";
import { withAlpha } from "@halvern/tokens";
import { fpx } from "@halvern/ui";
import type { UiPrefs } from "../../prefs/uiPrefs";
import { decimalsOf } from "../../shared/format";
import { formatUsdShort } from "@halvern/chart";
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
import { nodeBarAt } from "./volumeNodeRow";
import { pulseKey, type PulseKey } from "../../trading/session/trailPulse";

export const ROW = 20;
const FOCUS_PULSE_MS = 6000;
const EDGE_GUARD_MS = 500;

export interface ForegroundOrder {
  price: number;
  qty: number;
  kind: "LIMIT" | "SL" | "TP";
  pending: boolean;
  /** A stop or target that follows the price at its gap: its tag reads "*SL*" / "*TP*". */
  trailing?: boolean;
  /** The distance a trailing level keeps to the price; its bracket points where the price last
   *  pushed it. */
  trailGap?: number;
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
  /** The order being dragged: drawn faint at its source row, outlined at its target row. */
  dragging: ForegroundDrag | null;
  entryPrice: number | null;
  positionSize: number;
  /** The last traded price of this coin. */
  lastPrice: number | null;
  /** The instrument's tick: the drag label's decimals. */
  tick: number;
  prefs: TagPrefs;
  /** Confirmed and realised liquidation levels; empty while that layer is off. */
  liq: readonly LiqLevel[];
  realised: readonly LiqLevel[];
  /** Support and resistance of a chart of this coin. */
  levels: readonly FeedLevel[];
  /** Chart drawings of this coin at the current time. */
  drawings: readonly DrawingMark[];
  /** Rows of the footprint's leading execution line, top to bottom. */
  leadingRows: readonly number[];
  /** Volume nodes of the 7-day profile; none while that layer is off or the zoom is coarse. */
  nodes?: readonly VolumeNode[];
  /** The stop distance of a new order at a hovered price; no hover preview without it. */
  previewSlDistance?: ((price: number) => number | null) | null;
  bestBid?: number | null;
  /** Milliseconds since the trading state last moved a trailing level (Infinity when it never
   *  did): the wave runs from that move even where this ladder saw no price change. */
  pulseAge?: (key: PulseKey) => number;
  /** A shared idea the trader jumped to from the situations screen. */
  situation?: SituationPreview | null;
}

/** A shared idea's plan previewed on the ladder until a position opens. */
export interface SituationPreview {
  entry: number;
  sl: number | null;
  tps: readonly number[];
  side: string;
}

/** The preview's lines: the entry, the stop when set, and one per target ("TP" alone, else
 *  "TP1", "TP2" …); none once a position is open, whose own levels then speak. */
export function situationPreviewLines(
  preview: SituationPreview | null | undefined,
  positionSize: number,
): { price: number; label: string; tone: "hi" | "bear" | "bull" }[] {
  if (!preview || positionSize !== 0) return [];
  const lines: { price: number; label: string; tone: "hi" | "bear" | "bull" }[] = [
    { price: preview.entry, label: "ENTRY", tone: "hi" },
  ];
  if (preview.sl !== null) lines.push({ price: preview.sl, label: "SL", tone: "bear" });
  const many = preview.tps.length > 1;
  preview.tps.forEach((price, i) =>
    lines.push({ price, label: many ? `TP${i + 1}` : "TP", tone: "bull" }),
  );
  return lines;
}

export interface ForegroundDrag {
  kind: ForegroundOrder["kind"];
  /** The source price. */
  price: number;
  /** The target price; null until the pointer has moved a row. */
  target: number | null;
  /** On the wrong side of the live mid. */
  forbidden: boolean;
}

export type TagPrefs = Pick<
  UiPrefs,
  "showTags" | "tagPnl" | "entrySize" | "pnlTint" | "trailStyle" | "trailWave"
>;

export type Edge = "top" | "bottom";

const TAG_W = 74;
const WAVE_MS = 1100;
const WAVE_FADE_FROM_MS = 900;
/** The wave's circles, outermost first: radius and alpha. */
const WAVE_RINGS: readonly [number, number][] = [
  [26, 0.08],
  [17, 0.14],
  [9, 0.28],
];

/** Where the price last pushed a trailing level: the stop's gap beyond it, the target's gap
 *  behind it (dir +1 long, −1 short); without a gap, the last traded price. */
export function trailAnchor(
  kind: "SL" | "TP",
  price: number,
  gap: number | undefined,
  dir: 1 | -1,
  last: number | null,
): number | null {
  if (gap === undefined) return last;
  return kind === "SL" ? price + dir * gap : price - dir * gap;
}

/** A trailing level's band from its tag to the anchor row, in px: the tag's right edge x0, the
 *  band's vertical run at bx, the arrow tip at xe + 3, the tag row's centre yT and the anchor
 *  row's yP; hw is half the band's thickness (1 for the arrow style, 4 for the bracket). */
export interface BandGeometry {
  x0: number;
  bx: number;
  xe: number;
  yT: number;
  yP: number;
  hw: number;
}

/** The closed outline of the band: along the tag row, down or up to the anchor row, then into
 *  the book with an arrow head. */
export function bandOutline(g: BandGeometry): [number, number][] {
  const { x0, bx, xe, yT, yP, hw } = g;
  const d = yP >= yT ? 1 : -1;
  return [
    [x0, yT - d * hw],
    [bx + hw, yT - d * hw],
    [bx + hw, yP - d * hw],
    [xe - 9, yP - d * hw],
    [xe - 9, yP - d * (hw + 4)],
    [xe + 3, yP],
    [xe - 9, yP + d * (hw + 4)],
    [xe - 9, yP + d * hw],
    [bx - hw, yP + d * hw],
    [bx - hw, yT + d * hw],
    [x0, yT + d * hw],
  ];
}

/** Where the wave's glow stands `elapsed` ms after the move, running one length of the band's
 *  centre path per second from the tag (or from the arrow), with its fade over the last 200 ms;
 *  null once the wave is over. */
export function wavePoint(
  g: BandGeometry,
  elapsed: number,
  fromTag: boolean,
): { x: number; y: number; fade: number } | null {
  if (!(elapsed >= 0) || elapsed >= WAVE_MS) return null;
  const path: [number, number][] = [
    [g.x0, g.yT],
    [g.bx, g.yT],
    [g.bx, g.yP],
    [g.xe + 3, g.yP],
  ];
  if (!fromTag) path.reverse();
  const seg = path.slice(1).map((p, i) => Math.hypot(p[0] - path[i]![0], p[1] - path[i]![1]));
  const total = seg.reduce((a, b) => a + b, 0);
  let left = Math.min(total, (elapsed / 1000) * total);
  const fade = 1 - Math.max(0, (elapsed - WAVE_FADE_FROM_MS) / (WAVE_MS - WAVE_FADE_FROM_MS));
  for (let i = 0; i < seg.length; i++) {
    const len = seg[i]!;
    const [ax, ay] = path[i]!;
    const [bx, by] = path[i + 1]!;
    if (left <= len || i === seg.length - 1) {
      const k = len > 0 ? Math.min(1, left / len) : 0;
      return { x: ax + (bx - ax) * k, y: ay + (by - ay) * k, fade };
    }
    left -= len;
  }
  return { x: path[0]![0], y: path[0]![1], fade };
}

/** "+12.40" / "−3.1": two decimals under 10, one from 10. */
export function tagPnlText(v: number): string {
  const a = Math.abs(v);
  const body = a.toFixed(a < 10 ? 2 : 1);
  return v > 0 ? `+${body}` : v < 0 ? `\u2212${body}` : body;
}

/** The quantity a stop or target closes: a stop the whole position; a target its own
 *  quantity, or for a close-position target whatever the other targets leave. */
export function legQty(
  o: ForegroundOrder,
  orders: readonly ForegroundOrder[],
  size: number,
): number {
  if (o.kind === "SL") return Math.abs(size);
  if (o.qty > 0) return o.qty;
  const listed = orders.filter((t) => t.kind === "TP").reduce((sum, t) => sum + t.qty, 0);
  return Math.max(Math.abs(size) - listed, 0);
}

/** The drag label: the target price, then for a stop the risk against the risk at the start
 *  and for a target its reward multiple before and after, both in R. */
export function dragLabel(
  kind: ForegroundOrder["kind"],
  from: number,
  target: number,
  entry: number | null,
  sl: number | null,
  decimals: number,
): string {
  const price = target.toFixed(decimals);
  if (kind === "SL") {
    const start = entry === null ? 0 : Math.abs(entry - from);
    const ratio = entry !== null && start > 0 ? (Math.abs(entry - target) / start).toFixed(2) : "—";
    return `${price} · 1.00R → ${ratio}R`;
  }
  if (kind === "TP" && entry !== null && sl !== null) {
    const risk = Math.abs(entry - sl);
    if (risk > 0) {
      const before = (Math.abs(entry - from) / risk).toFixed(2);
      const after = (Math.abs(entry - target) / risk).toFixed(2);
      return `${price} · ${before}R → ${after}R`;
    }
  }
  return price;
}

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

/** The tags' left edge: the depth bars keep the 250 px next to the cell's right edge, and
 *  30 px stay free between tag and bars for the trailing band. */
export function tagLeft(frame: Pick<GridFrame, "cellLeft" | "cellRight">): number {
  return Math.max(2, Math.max(frame.cellLeft, frame.cellRight - 250) - TAG_W - 30);
}

/** The tags' right edge: the end of the column a trader grabs a stop or a target by. */
export function tagRight(frame: Pick<GridFrame, "cellLeft" | "cellRight">): number {
  return tagLeft(frame) + TAG_W;
}

/** A panel card and the 6 px its lane keeps on either side. */
export const TOAST_LANE_FIT_W = 246;

/** Where the ladder's cards may stand: beside the tags, never over them nor over the price and
 *  order columns, so that no card lies where the trader grabs an order. Left of the tags when a
 *  card fits there, farthest from the prices where the trader clicks to trade; else between the
 *  tags and the prices when it fits there; else the wider gap (a card narrows to its lane). */
export function toastLaneBox(frame: Pick<GridFrame, "cellLeft" | "cellRight" | "priceX">): {
  left: number;
  width: number;
} {
  const right = tagRight(frame);
  const before = { left: 0, width: Math.max(0, tagLeft(frame)) };
  const beside = { left: right, width: Math.max(0, frame.priceX - right) };
  if (before.width >= TOAST_LANE_FIT_W) return before;
  if (beside.width >= TOAST_LANE_FIT_W) return beside;
  return before.width > beside.width ? before : beside;
}

/** Whether x falls on the stop and target tags' column. */
export function inTagZone(frame: Pick<GridFrame, "cellLeft" | "cellRight">, x: number): boolean {
  return x >= tagLeft(frame) && x <= tagRight(frame);
}

export class LadderForeground {
  readonly conveyor: Conveyor;
  private lastEdge: Record<Edge, number> = { top: -Infinity, bottom: -Infinity };
  /** Per trailing key, the level's last price and when this ladder saw it change. */
  private readonly seen = new Map<PulseKey, { price: number; at: number }>();
  private waving = false;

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

  /** Another coin's levels: none of their prices is a move of this coin's. */
  resetLevels(): void {
    this.seen.clear();
  }

  /** Paints one frame; true while a wave runs, so the canvas keeps painting. */
  paint(ctx: CanvasRenderingContext2D, f: ForegroundInput): boolean {
    this.waving = false;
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

    this.paintTint(ctx, f, rowOf, visible);
    this.paintTags(ctx, f, rowOf, visible);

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

    this.paintDrag(ctx, f, rowOf, visible);
    this.paintEntry(ctx, f, rowOf, visible);
    this.paintHoverPreview(ctx, f, rowOf, visible);
    this.paintSituation(ctx, f, rowOf, visible);
    this.paintConveyor(ctx, f, rowOf, visible, mono);

    if (f.view.focusMode) {
      ctx.fillStyle = withAlpha(theme.acc, 0.14);
      ctx.fillRect(0, 0, 3, frame.h);
      ctx.fillStyle = withAlpha(theme.acc, 0.7);
      for (let i = 0; i < 3; i++) ctx.fillRect(0, 6 + 7 * i, 3, 4);
    }
    return this.waving;
  }

  /** A shared idea's levels as dashed lines across the ladder, labelled at the right. */
  private paintSituation(
    ctx: CanvasRenderingContext2D,
    f: ForegroundInput,
    rowOf: (p: number) => number,
    visible: (r: number) => boolean,
  ): void {
    const w = f.frame.w;
    for (const line of situationPreviewLines(f.situation, f.positionSize)) {
      const r = rowOf(line.price);
      if (!visible(r)) continue;
      const y = r * ROW + ROW / 2 + 0.5;
      const colour = f.theme[line.tone];
      ctx.strokeStyle = withAlpha(colour, 0.8);
      ctx.lineWidth = 1;
      ctx.setLineDash([6, 4]);
      ctx.beginPath();
      ctx.moveTo(0, y);
      ctx.lineTo(w, y);
      ctx.stroke();
      ctx.setLineDash([]);
      ctx.font = `bold 10px ${f.frame.fontMono}`;
      ctx.textAlign = "left";
      ctx.textBaseline = "alphabetic";
      const tw = ctx.measureText(line.label).width;
      ctx.fillStyle = "rgba(10,14,24,0.85)";
      ctx.fillRect(3, y - 13, tw + 6, 12);
      ctx.fillStyle = colour;
      ctx.fillText(line.label, 6, y - 3);
    }
  }

  /** Where a new order at the hovered price would put its stop and its target: a buy at or
   *  below the best bid, else a sell; the target at the trade setting's R multiple. */
  private paintHoverPreview(
    ctx: CanvasRenderingContext2D,
    f: ForegroundInput,
    rowOf: (p: number) => number,
    visible: (r: number) => boolean,
  ): void {
    const hover = f.hoverPrice;
    const distanceOf = f.previewSlDistance;
    if (hover === null || f.dragging !== null || !distanceOf) return;
    const d = distanceOf(hover);
    if (d === null || !(d > 0)) return;
    const bid = f.bestBid ?? null;
    const dir = bid !== null && hover <= bid ? 1 : -1;
    const m = f.view.previewRR;
    const w = f.frame.w;
    const line = (price: number, label: string, colour: string) => {
      const r = rowOf(price);
      if (!visible(r)) return;
      const y = r * ROW + 0.5;
      ctx.globalAlpha = 0.55;
      ctx.strokeStyle = colour;
      ctx.lineWidth = 1;
      ctx.setLineDash([3, 3]);
      ctx.beginPath();
      ctx.moveTo(0, y);
      ctx.lineTo(w, y);
      ctx.stroke();
      ctx.setLineDash([]);
      ctx.globalAlpha = 1;
      ctx.fillStyle = colour;
      ctx.font = `10px ${f.frame.fontMono}`;
      ctx.textAlign = "right";
      ctx.textBaseline = "alphabetic";
      ctx.fillText(label, w - 4, y - 3);
    };
    line(hover - dir * d, "SL", f.theme.bear);
    if (m > 0) line(hover + dir * d * m, `TP · ${m}R`, f.theme.bull);
  }

  /** The price column from the entry's row to the live price's row, in the colour of the
   *  position's result, with those prices drawn again on top. */
  private paintTint(
    ctx: CanvasRenderingContext2D,
    f: ForegroundInput,
    rowOf: (p: number) => number,
    visible: (r: number) => boolean,
  ): void {
    const { frame, theme } = f;
    const entry = f.entryPrice;
    const last = f.lastPrice;
    if (entry === null || last === null) return;
    const profit = f.positionSize !== 0 ? (last - entry) * f.positionSize >= 0 : last >= entry;
    const colour = profit ? theme.bull : theme.bear;
    const er = rowOf(entry);
    const pr = rowOf(last);
    const from = Math.max(0, Math.min(er, pr));
    const to = Math.min(frame.rowsVisible - 1, Math.max(er, pr));
    if (from > to) return;
    ctx.fillStyle = withAlpha(colour, Math.min(0.9, Math.max(0.1, f.prefs.pnlTint / 100)));
    ctx.fillRect(frame.priceX, from * ROW, frame.priceColW, (to - from + 1) * ROW);
    if (visible(pr)) {
      ctx.fillStyle = withAlpha(colour, 0.95);
      ctx.fillRect(frame.priceX, pr >= er ? pr * ROW + ROW - 2 : pr * ROW, frame.priceColW, 2);
    }
    ctx.fillStyle = theme.hi;
    ctx.textAlign = "right";
    ctx.textBaseline = "alphabetic";
    for (let r = from; r <= to; r++) {
      const row = frame.rows[r];
      if (!row) continue;
      ctx.font = `${r === er || r === pr ? 700 : 500} ${frame.fontSize}px ${frame.fontMono}`;
      ctx.fillText(
        row.priceText,
        frame.priceX + frame.priceColW - frame.priceRightPad,
        r * ROW + 0.68 * ROW,
      );
    }
  }

  /** A tag per stop and target left of the depth bars: its result if filled, its kind; a
   *  trailing one with its band to where the price last pushed it, the wave running along the
   *  band after a move, and its tag pinned to the edge row while only the anchor is in view. */
  private paintTags(
    ctx: CanvasRenderingContext2D,
    f: ForegroundInput,
    rowOf: (p: number) => number,
    visible: (r: number) => boolean,
  ): void {
    const { frame, theme } = f;
    const entry = f.entryPrice;
    if (!f.prefs.showTags || entry === null || f.positionSize === 0) {
      // A new position's levels are not moves of the old one's.
      this.seen.clear();
      return;
    }
    const rows = frame.rowsVisible;
    const dir = f.positionSize > 0 ? 1 : -1;
    const left = tagLeft(frame);
    const font = `bold ${Math.max(10, fpx(10))}px ${frame.fontMono}`;
    const targets = f.orders
      .filter((o) => o.kind === "TP")
      .sort((a, b) => Math.abs(a.price - entry) - Math.abs(b.price - entry));
    for (const o of f.orders) {
      if (o.kind === "LIMIT") continue;
      const key = pulseKey(o.kind, targets.indexOf(o));
      const movedAgo = this.sawMove(key, o.price, f.now);
      const trailing = o.trailing === true;
      const anchor = trailing ? trailAnchor(o.kind, o.price, o.trailGap, dir, f.lastPrice) : null;
      const anchorRow = anchor === null ? null : rowOf(anchor);
      let r = rowOf(o.price);
      let pin = "";
      if (!visible(r)) {
        if (anchorRow === null || !visible(anchorRow)) continue;
        pin = r < 0 ? "\u25b2 " : "\u25bc ";
        r = r < 0 ? 0 : rows - 1;
      }
      const y = r * ROW;
      const colour = o.kind === "SL" ? theme.bear : theme.bull;
      if (anchorRow !== null) {
        const band: BandGeometry = {
          x0: left + TAG_W,
          bx: left + TAG_W + 10,
          xe: Math.max(frame.cellLeft, frame.cellRight - 250) - 4,
          yT: y + ROW / 2,
          yP: Math.min(rows - 1, Math.max(0, anchorRow)) * ROW + ROW / 2,
          hw: f.prefs.trailStyle === "arrow" ? 1 : 4,
        };
        const outline = bandOutline(band);
        ctx.beginPath();
        outline.forEach(([x, yy], i) => (i === 0 ? ctx.moveTo(x, yy) : ctx.lineTo(x, yy)));
        ctx.closePath();
        ctx.fillStyle = withAlpha(colour, 0.2);
        ctx.fill();
        ctx.strokeStyle = withAlpha(colour, 0.95);
        ctx.lineWidth = 1.5;
        ctx.lineJoin = "round";
        ctx.stroke();
        const elapsed = Math.min(movedAgo, f.pulseAge?.(key) ?? Infinity);
        if (f.prefs.trailWave) {
          // The band points up when the anchor is above the tag; a long's moves push upward.
          const up = band.yP < band.yT;
          const glow = wavePoint(band, elapsed, up === dir > 0);
          if (glow) {
            this.waving = true;
            ctx.save();
            ctx.clip();
            for (const [radius, alpha] of WAVE_RINGS) {
              ctx.fillStyle = withAlpha(theme.hi, alpha * glow.fade);
              ctx.beginPath();
              ctx.arc(glow.x, glow.y, radius, 0, Math.PI * 2);
              ctx.fill();
            }
            ctx.restore();
          }
        }
      }
      ctx.fillStyle = theme.bg;
      ctx.fillRect(left, y + 1, TAG_W, 18);
      ctx.fillStyle = withAlpha(colour, trailing ? 0.35 : 0.22);
      ctx.fillRect(left, y + 1, TAG_W, 18);
      ctx.strokeStyle = colour;
      ctx.lineWidth = 1;
      ctx.strokeRect(left + 0.5, y + 1.5, TAG_W - 1, 17);
      ctx.font = font;
      ctx.textBaseline = "middle";
      if (f.prefs.tagPnl) {
        const pnl =
          (o.price - entry) * Math.sign(f.positionSize) * legQty(o, f.orders, f.positionSize);
        ctx.fillStyle = theme.hi;
        ctx.textAlign = "left";
        ctx.fillText(tagPnlText(pnl), left + 4, y + ROW / 2);
      }
      ctx.fillStyle = colour;
      ctx.textAlign = "right";
      ctx.fillText(`${pin}${trailing ? `*${o.kind}*` : o.kind}`, left + 70, y + ROW / 2);
    }
  }

  /** Milliseconds since this ladder saw the level's price change; Infinity when it has not
   *  (the first sight of a level is no move). */
  private sawMove(key: PulseKey, price: number, now: number): number {
    const prev = this.seen.get(key);
    if (prev === undefined) {
      this.seen.set(key, { price, at: -Infinity });
      return Infinity;
    }
    if (prev.price !== price) this.seen.set(key, { price, at: now });
    return now - (this.seen.get(key)?.at ?? -Infinity);
  }

  /** The target row of a drag: its outline, the row washed when the target is refused, and the
   *  price with the risk or reward it would give. */
  private paintDrag(
    ctx: CanvasRenderingContext2D,
    f: ForegroundInput,
    rowOf: (p: number) => number,
    visible: (r: number) => boolean,
  ): void {
    const d = f.dragging;
    if (d === null || d.target === null || !visible(rowOf(d.target))) return;
    const { frame, theme } = f;
    const y = rowOf(d.target) * ROW;
    const myX = frame.myX;
    const colour = d.kind === "SL" ? theme.bear : d.kind === "TP" ? theme.bull : theme.hi;
    if (d.forbidden) {
      ctx.fillStyle = withAlpha(theme.bear, 0.12);
      ctx.fillRect(0, y, frame.w, ROW);
    }
    ctx.strokeStyle = colour;
    ctx.lineWidth = 1.5;
    ctx.setLineDash([3, 2]);
    ctx.strokeRect(myX + 2.5, y + 3.5, 51, 13);
    ctx.setLineDash([]);
    const sl = f.orders.find((o) => o.kind === "SL")?.price ?? null;
    const label = dragLabel(d.kind, d.price, d.target, f.entryPrice, sl, decimalsOfTick(f.tick));
    ctx.font = `10px ${frame.fontMono}`;
    const lw = ctx.measureText(label).width;
    ctx.fillStyle = withAlpha(theme.bg, 0.92);
    ctx.fillRect(myX - 10 - lw, y + 1, lw + 8, 18);
    ctx.fillStyle = d.forbidden ? theme.bear : theme.hi;
    ctx.textAlign = "right";
    ctx.textBaseline = "middle";
    ctx.fillText(label, myX - 6, y + ROW / 2);
  }

  /** The entry row with the position's size in the MY column, then the risk and reward
   *  brackets from the entry to the first stop and the first target. */
  private paintEntry(
    ctx: CanvasRenderingContext2D,
    f: ForegroundInput,
    rowOf: (p: number) => number,
    visible: (r: number) => boolean,
  ): void {
    const { frame, theme } = f;
    const entry = f.entryPrice;
    if (entry === null) return;
    const er = rowOf(entry);
    if (visible(er)) {
      const y = er * ROW;
      const side = f.positionSize < 0 ? theme.bear : theme.bull;
      ctx.fillStyle = withAlpha(side, 0.35);
      ctx.fillRect(frame.priceX, y, frame.priceColW, ROW);
      if (f.positionSize !== 0 && f.prefs.entrySize) {
        const size = Math.abs(f.positionSize);
        ctx.fillStyle = theme.bg;
        ctx.fillRect(frame.myX + 2, y + 3, 52, 14);
        ctx.fillStyle = withAlpha(side, 0.3);
        ctx.fillRect(frame.myX + 2, y + 3, 52, 14);
        ctx.strokeStyle = side;
        ctx.lineWidth = 1;
        ctx.strokeRect(frame.myX + 2.5, y + 3.5, 51, 13);
        ctx.font = `bold ${fpx(10)}px ${frame.fontMono}`;
        ctx.fillStyle = theme.hi;
        ctx.textAlign = "center";
        ctx.textBaseline = "alphabetic";
        const text = f.view.qtyUnit === "usd" ? formatUsdShort(size * entry) : coinSize(size);
        ctx.fillText(text, frame.myX + 28, y + 13.6);
      }
    }
    for (const kind of ["SL", "TP"] as const) {
      const o = f.orders.find((x) => x.kind === kind);
      if (!o) continue;
      const r = rowOf(o.price);
      const from = Math.max(0, Math.min(er, r));
      const to = Math.min(frame.rowsVisible - 1, Math.max(er, r));
      if (from > to) continue;
      const colour = kind === "SL" ? theme.bear : theme.bull;
      ctx.fillStyle = withAlpha(colour, 0.06);
      ctx.fillRect(frame.priceX, from * ROW, frame.priceColW, (to - from + 1) * ROW);
      ctx.fillStyle = withAlpha(colour, 0.35);
      ctx.fillRect(frame.priceX + 2 - 0.75, from * ROW, 1.5, (to - from + 1) * ROW);
    }
  }

  /** Per visible row: volume nodes, liquidation stubs and levels, chart levels with their tag,
   *  drawings. */
  private paintContext(ctx: CanvasRenderingContext2D, f: ForegroundInput): void {
    const { frame, theme, step, top } = f;
    const w = frame.w;
    const near = (p: number, price: number) => Math.abs(p - price) <= step / 2;
    for (let r = 0; r < frame.rowsVisible; r++) {
      const price = top - r * step;
      const y = r * ROW;
      const node = f.nodes ? nodeBarAt(f.nodes, price, step) : null;
      if (node) {
        ctx.fillStyle = withAlpha(node.up ? theme.bull : theme.bear, 0.55);
        ctx.fillRect(0, y + 1, node.width, 18);
        if (node.poc) {
          ctx.fillStyle = "rgba(255,200,80,0.95)";
          ctx.fillRect(0, y + 1, node.width + 3, 18);
        }
      }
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

function decimalsOfTick(tick: number): number {
  return tick > 0 ? Math.max(0, decimalsOf(tick)) : 2;
}

/** Whether a flight's label is bold: a bot's, or a value of at least four times the floor. */
export function boldLabel(value: number, bot: boolean, floorUsd: number): boolean {
  return bot || value >= 4 * floorUsd;
}
