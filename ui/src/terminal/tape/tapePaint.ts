// Paints the tape's rows, newest at the top: time, price and size of each row coloured by side,
// big rows washed in their side's colour, and a minute label wherever the minute changes.
// Plain canvas calls only, so tests run it against a recording context.

import { withAlpha } from "@halvern/tokens";
import { formatPrice, formatQty } from "../../shared/format";
import { classifyPrintSize, type PrintSize, type TapeRow } from "./tapeRows";

export interface TapeColors {
  bg: string;
  hi: string;
  low: string;
  bull: string;
  bear: string;
  numBull: string;
  numBear: string;
}

export interface TapePaintInput {
  /** CSS pixels. */
  w: number;
  h: number;
  rows: readonly TapeRow[];
  colors: TapeColors;
  fontMono: string;
  /** The interface text scale (1 = 100 %). */
  scale: number;
  /** Price tick of the symbol; decides the price's decimals. */
  tick: number;
  /** Dollar cutoffs of the big, huge and massive classes. */
  cutoffs: readonly [number, number, number];
  /** Vertical offset of the whole list while new rows slide in (≤ 0). */
  shift: number;
}

export interface DrawnRow {
  row: TapeRow;
  y: number;
}

const STRIP_PX = 14;
const WASH: Record<PrintSize, number> = { normal: 0, big: 0.16, huge: 0.26, massive: 0.36 };

const two = (n: number): string => String(n).padStart(2, "0");

export function hhmm(ts: number): string {
  const d = new Date(ts);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function hhmmss(ts: number): string {
  return `${hhmm(ts)}:${two(new Date(ts).getSeconds())}`;
}

export const tapeRowHeight = (scale: number): number => Math.round(16 * scale);

/** Paints in CSS pixels (the caller sets the device-pixel transform) and returns each drawn row
 *  with its top, for hit-testing. */
export function paintTape(ctx: CanvasRenderingContext2D, input: TapePaintInput): DrawnRow[] {
  const { w, h, rows, colors, fontMono, scale, tick, cutoffs } = input;
  ctx.fillStyle = colors.bg;
  ctx.fillRect(0, 0, w, h);
  const rowH = tapeRowHeight(scale);
  const drawn: DrawnRow[] = [];
  let y = input.shift;
  let above: TapeRow | null = null;
  for (const row of rows) {
    if (y >= h) break;
    if (above && Math.floor(row.ts / 60_000) !== Math.floor(above.ts / 60_000)) {
      ctx.font = `${10 * scale}px ${fontMono}`;
      ctx.fillStyle = colors.low;
      ctx.textAlign = "center";
      ctx.fillText(hhmm(above.ts), w / 2, y + STRIP_PX - 3 * scale);
      y += STRIP_PX;
      if (y >= h) break;
    }
    const size = classifyPrintSize(row.usd, cutoffs[0], cutoffs[1], cutoffs[2]);
    const loud = size !== "normal";
    const side = row.side === "buy" ? colors.bull : colors.bear;
    if (loud) {
      ctx.fillStyle = withAlpha(side, WASH[size]);
      ctx.fillRect(0, y, w, rowH);
    }
    const base = y + 12 * scale;
    ctx.font = `${loud ? 700 : 500} ${12 * scale}px ${fontMono}`;
    ctx.fillStyle = colors.low;
    ctx.textAlign = "left";
    ctx.fillText(hhmmss(row.ts), 4, base);
    const number = loud ? colors.hi : row.side === "buy" ? colors.numBull : colors.numBear;
    ctx.fillStyle = number;
    ctx.textAlign = "center";
    ctx.fillText(formatPrice(row.price, tick), w / 2 + 8, base);
    ctx.textAlign = "right";
    ctx.fillText(formatQty(row.qty, 0.001), w - 4, base);
    drawn.push({ row, y });
    y += rowH;
    above = row;
  }
  return drawn;
}

/** The drawn row whose band holds the pointer's y, or null. */
export function rowAt(drawn: readonly DrawnRow[], y: number, rowH: number): TapeRow | null {
  for (const d of drawn) if (y >= d.y && y < d.y + rowH) return d.row;
  return null;
}

/** The list's offset while new rows ease in from above: 150 ms, quadratic. */
export function slideShift(elapsedMs: number, rowH: number): number {
  if (elapsedMs >= 150) return 0;
  const k = Math.max(0, elapsedMs) / 150;
  return -rowH * (1 - k) ** 2;
}
