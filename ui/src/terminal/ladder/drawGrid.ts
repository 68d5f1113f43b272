// Paints a GridFrame. It reads nothing but the frame and the context it is given, so the page
// and the grid worker paint with this one function and both paths look the same.

import { withAlpha } from "@halvern/tokens";
import { cellText, CELL_PAD_PX } from "./footprintText";
import { splitPriceText } from "./gridFormat";
import type { GridFrame, GridImb, GridRow } from "./gridFrame";

/** The 2D calls the painter uses: satisfied by an on-screen canvas, an offscreen one in the
 *  worker, and the recording context of the tests. */
export type GridContext = Pick<
  CanvasRenderingContext2D,
  | "setTransform"
  | "fillRect"
  | "strokeRect"
  | "setLineDash"
  | "fillText"
  | "measureText"
  | "beginPath"
  | "moveTo"
  | "lineTo"
  | "stroke"
  | "createLinearGradient"
  | "fillStyle"
  | "strokeStyle"
  | "lineWidth"
  | "font"
  | "textAlign"
  | "textBaseline"
>;

const GREY = "140,150,172";
const WALL = "255,184,77";

function hairlines(ctx: GridContext, f: GridFrame, every: number, alpha: number): void {
  if (!(every > 0)) return;
  ctx.strokeStyle = `rgba(${GREY},${alpha})`;
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (const row of f.rows) {
    if (Math.round(row.y / f.rowHeight) % every !== 0) continue;
    const y = Math.round(row.y) + 0.5;
    ctx.moveTo(0, y);
    ctx.lineTo(f.w, y);
  }
  ctx.stroke();
}

export function drawGrid(ctx: GridContext, f: GridFrame): void {
  const rh = f.rowHeight;
  ctx.setTransform(f.dpr, 0, 0, f.dpr, 0, 0);
  ctx.fillStyle = f.colors.bg;
  ctx.fillRect(0, 0, f.w, f.h);

  ctx.fillStyle = f.colors.zebra;
  for (const row of f.rows) {
    if (Math.round(row.y / rh) % 2 === 1) ctx.fillRect(0, row.y, f.w, rh);
  }

  if (f.minorRuleEveryRows !== f.ruleEveryRows) hairlines(ctx, f, f.minorRuleEveryRows, 0.06);
  hairlines(ctx, f, f.ruleEveryRows, 0.13);

  ctx.strokeStyle = `rgba(${GREY},0.16)`;
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (const x of [f.cellLeft, f.myX]) {
    if (x <= 0 || x >= f.w) continue;
    ctx.moveTo(Math.round(x) + 0.5, 0);
    ctx.lineTo(Math.round(x) + 0.5, f.h);
  }
  ctx.stroke();

  if (f.clDiag !== null) {
    ctx.font = `10px ${f.fontMono}`;
    ctx.textAlign = "left";
    ctx.textBaseline = "alphabetic";
    ctx.fillStyle = `rgba(${GREY},0.75)`;
    ctx.fillText(f.clDiag, 2, 9);
  }

  const gradients = new Map<string, CanvasGradient>();
  const widths = new Map<string, number>();
  const measure = (font: string, text: string): number => {
    const key = `${font}|${text}`;
    let w = widths.get(key);
    if (w === undefined) {
      ctx.font = font;
      w = ctx.measureText(text).width;
      widths.set(key, w);
    }
    return w;
  };
  ctx.textBaseline = "alphabetic";
  for (const row of f.rows) {
    paintRow(ctx, f, row, gradients, measure);
    if (f.showClusters && row.cl.length > 0) paintFootprintRow(ctx, f, row);
    if (f.showClusters && row.imb) paintFootprintMarks(ctx, f, row, row.imb);
  }
  if (f.showClusters && f.clFrames.length > 0) paintFootprintFrames(ctx, f);

  if (f.gridLines.length > 0) {
    ctx.strokeStyle = "rgba(230,234,242,0.10)";
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (const line of f.gridLines) {
      ctx.moveTo(0, line.y + 0.5);
      ctx.lineTo(f.w, line.y + 0.5);
    }
    ctx.stroke();
    ctx.font = `10px ${f.fontMono}`;
    ctx.textAlign = "left";
    ctx.fillStyle = "rgba(230,234,242,0.4)";
    for (const line of f.gridLines) ctx.fillText(line.label, 2, line.y - 2);
  }

  if (f.fadeHiY > 4) {
    const g = ctx.createLinearGradient(0, 0, 0, f.fadeHiY);
    g.addColorStop(0, "rgba(5,7,14,0.72)");
    g.addColorStop(1, "rgba(5,7,14,0)");
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, f.w, f.fadeHiY);
  }
  if (f.fadeLoY >= 0 && f.h - f.fadeLoY > 4) {
    const g = ctx.createLinearGradient(0, f.fadeLoY, 0, f.h);
    g.addColorStop(0, "rgba(5,7,14,0)");
    g.addColorStop(1, "rgba(5,7,14,0.72)");
    ctx.fillStyle = g;
    ctx.fillRect(0, f.fadeLoY, f.w, f.h - f.fadeLoY);
  }
}

function paintRow(
  ctx: GridContext,
  f: GridFrame,
  row: GridRow,
  gradients: Map<string, CanvasGradient>,
  measure: (font: string, text: string) => number,
): void {
  const rh = f.rowHeight;
  const y = row.y;
  const baseline = y + 0.68 * rh;

  if (row.wallAge !== null) {
    ctx.fillStyle = `rgba(${WALL},0.1)`;
    ctx.fillRect(0, y, f.w, rh - 1);
    ctx.fillStyle = `rgba(${WALL},0.95)`;
    ctx.fillRect(0, y + 1, 3, rh - 2);
    ctx.font = `10px ${f.fontMono}`;
    ctx.textAlign = "right";
    ctx.fillStyle = `rgba(${WALL},0.9)`;
    ctx.fillText(row.wallAge, f.w - 3, baseline);
  }
  if (row.tradeHere) {
    ctx.fillStyle = f.colors.s4;
    ctx.fillRect(0, y, f.w, rh);
  }
  if (row.flash) {
    ctx.fillStyle = `rgba(${row.flash.rgb},${row.flash.a})`;
    ctx.fillRect(0, y, f.w, rh);
  }
  if (row.priceHi.bid && row.priceHi.ask) {
    ctx.fillStyle = withAlpha(f.colors.bull, 0.1);
    ctx.fillRect(0, y, f.w, rh / 2);
    ctx.fillStyle = withAlpha(f.colors.bear, 0.1);
    ctx.fillRect(0, y + rh / 2, f.w, rh / 2);
  } else if (row.priceHi.bid || row.priceHi.ask) {
    ctx.fillStyle = withAlpha(row.priceHi.bid ? f.colors.bull : f.colors.bear, 0.1);
    ctx.fillRect(0, y, f.w, rh);
  }

  const q = row.qty;
  if (q !== null) {
    const fillW = q.fillFrac * f.cellW;
    if (fillW > 0.5 && f.volumeStyle === "bar") {
      // A solid bar in the middle of the row: the size reads by length alone.
      ctx.fillStyle = withAlpha(q.fillColor, Math.min(0.75, 0.3 + 0.6 * q.fillAlpha));
      ctx.fillRect(
        f.cellRight - fillW,
        y + Math.round(rh * 0.3),
        fillW,
        Math.max(2, rh - 2 * Math.round(rh * 0.3)),
      );
    } else if (fillW > 0.5) {
      const rounded = Math.round(fillW);
      const edge = Math.min(0.5, 0.06 + 0.6 * q.fillAlpha);
      const key = `${q.fillColor}|${rounded}|${edge.toFixed(3)}`;
      let g = gradients.get(key);
      if (g === undefined) {
        g = ctx.createLinearGradient(f.cellRight - rounded, 0, f.cellRight, 0);
        g.addColorStop(0, withAlpha(q.fillColor, 0.06));
        g.addColorStop(1, withAlpha(q.fillColor, edge));
        gradients.set(key, g);
      }
      ctx.fillStyle = g;
      ctx.fillRect(f.cellRight - fillW, y + 1, fillW, rh - 2);
    }
    ctx.font = `${q.bold ? 700 : 500} ${f.fontSize}px ${f.fontMono}`;
    ctx.textAlign = "right";
    ctx.fillStyle = q.textColor;
    ctx.fillText(q.text, f.cellRight - 3, baseline);
  }

  const font = `${row.tradeHere ? 700 : 500} ${f.fontSize}px ${f.fontMono}`;
  const [int, frac, zeros] = splitPriceText(row.priceText);
  let right = f.priceX + f.priceColW - f.priceRightPad;
  ctx.font = font;
  ctx.textAlign = "right";
  if (zeros !== "") {
    ctx.fillStyle = f.colors.low;
    ctx.fillText(zeros, right, baseline);
    right -= measure(font, zeros);
  }
  if (frac !== "") {
    ctx.fillStyle = f.colors.mid;
    ctx.fillText(frac, right, baseline);
    right -= measure(font, frac);
  }
  ctx.fillStyle = f.colors.hi;
  ctx.fillText(int, right, baseline);
}

/** One row of the footprint: per column the POC tint, the volume bar, the rule outline and the
 *  text of the active view. */
function paintFootprintRow(ctx: GridContext, f: GridFrame, row: GridRow): void {
  const rh = f.rowHeight;
  const y = row.y;
  const col = f.colW;
  ctx.font = `10px ${f.fontMono}`;
  const measure = (text: string) => ctx.measureText(text).width;
  row.cl.forEach((cell, i) => {
    if (!cell) return;
    const x = f.clX + i * col;
    if (cell.poc) {
      ctx.fillStyle = "rgba(255,184,77,0.16)";
      ctx.fillRect(x + 1, y + 1, col - 2, rh - 2);
    }
    const a = 0.1 + 0.5 * cell.frac;
    ctx.fillStyle = cell.deltaPos ? `rgba(84,214,150,${a})` : `rgba(255,92,135,${a})`;
    ctx.fillRect(x + 1.5, y + 2, Math.max(1, cell.frac * (col - 4)), rh - 4);
    if (cell.vfColor) {
      ctx.strokeStyle = cell.vfColor;
      ctx.lineWidth = 1;
      ctx.strokeRect(x + 1.5, y + 1.5, col - 3, rh - 3);
    }
    const baseline = y + 0.68 * rh;
    const text = cellText(cell, col, measure);
    if (text === null) return;
    if (text.kind === "split") {
      ctx.textAlign = "left";
      ctx.fillStyle = f.colors.bull;
      ctx.fillText(text.buy, x + CELL_PAD_PX, baseline);
      ctx.textAlign = "right";
      ctx.fillStyle = f.colors.bear;
      ctx.fillText(text.sell, x + col - CELL_PAD_PX, baseline);
      return;
    }
    ctx.textAlign = "center";
    if (text.kind === "delta") ctx.fillStyle = cell.deltaPos ? f.colors.bull : f.colors.bear;
    else ctx.fillStyle = "rgba(230,234,242,0.88)";
    ctx.fillText(text.text, x + col / 2, baseline);
  });
}

/** After the rows: column dividers, each column's candle outline with its open and close
 *  notches, and the boundary of the area, which doubles as its resize handle. */
function paintFootprintFrames(ctx: GridContext, f: GridFrame): void {
  const bottom = f.rowsVisible * f.rowHeight;
  ctx.strokeStyle = "rgba(140,150,172,0.12)";
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (const fr of f.clFrames) {
    ctx.moveTo(fr.cx + 0.5, 0);
    ctx.lineTo(fr.cx + 0.5, bottom);
  }
  ctx.stroke();
  for (const fr of f.clFrames) {
    if (!Number.isFinite(fr.wickYTop) || !Number.isFinite(fr.wickYBot)) continue;
    if (fr.wickYBot - fr.wickYTop < 2) continue;
    ctx.strokeStyle = fr.up ? "rgba(84,214,150,0.5)" : "rgba(255,92,135,0.5)";
    ctx.strokeRect(fr.cx + 1, fr.wickYTop, f.colW - 2, fr.wickYBot - fr.wickYTop);
    if (Number.isFinite(fr.openY)) {
      ctx.fillStyle = "rgba(160,170,190,0.75)";
      ctx.fillRect(fr.cx + 1, fr.openY - 1, 5, 2);
    }
    if (Number.isFinite(fr.closeY)) {
      ctx.fillStyle = fr.up ? "rgba(84,214,150,0.95)" : "rgba(255,92,135,0.95)";
      ctx.fillRect(fr.cx + f.colW - 6, fr.closeY - 1, 5, 2);
    }
  }
  const right = f.clX + f.clW;
  ctx.strokeStyle = "rgba(140,150,172,0.2)";
  ctx.beginPath();
  ctx.moveTo(right + 0.5, 0);
  ctx.lineTo(right + 0.5, bottom);
  ctx.stroke();
}

/** The reading aids on the newest column's row: imbalance bars at its edges, the unfinished
 *  auction's dashed line, and the delta extreme's outline where the row is more than dust. */
function paintFootprintMarks(ctx: GridContext, f: GridFrame, row: GridRow, imb: GridImb): void {
  const rh = f.rowHeight;
  const y = row.y;
  const left = f.newestColLeft;
  const right = f.clX + f.clW;
  if (imb.buy) {
    ctx.fillStyle = imb.stacked ? f.colors.bull : "rgba(84,214,150,0.65)";
    ctx.fillRect(right - (imb.stacked ? 3 : 2), y + 2, imb.stacked ? 3 : 2, rh - 4);
  }
  if (imb.sell) {
    ctx.fillStyle = imb.stacked ? f.colors.bear : "rgba(255,92,135,0.65)";
    ctx.fillRect(left, y + 2, imb.stacked ? 3 : 2, rh - 4);
  }
  if (imb.unfinished) {
    ctx.strokeStyle = f.colors.warn;
    ctx.lineWidth = 1;
    ctx.setLineDash([2, 2]);
    ctx.beginPath();
    ctx.moveTo(left + 2, y + rh - 2.5);
    ctx.lineTo(right - 2, y + rh - 2.5);
    ctx.stroke();
    ctx.setLineDash([]);
  }
  if ((imb.deltaMax || imb.deltaMin) && row.cl.some((c) => c !== null && c.frac > 0.03)) {
    ctx.strokeStyle = imb.deltaMax ? f.colors.bull : f.colors.bear;
    ctx.lineWidth = 1;
    ctx.strokeRect(left + 1, y + 1.5, f.colW - 2, rh - 3);
  }
}
