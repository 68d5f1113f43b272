// The painters of the zone studies. Each reads its holder on every paint (the chart panel writes
// the holders on its own schedule) and, except Spring/UTAD whose marks are not levels, registers
// its lines as level sources.

import type uPlot from "uplot";
import type { AccumBox } from "./accumulation";
import { lineSourceInit } from "./levelSources";
import type { OrderBlock } from "./orderBlocks";
import { rgbOfToken } from "./paint";
import type { PivotSetup, PivotZone } from "./pivotZones";
import type { SpringUtadEvent } from "./springUtad";
import { formatPrice, tokenColor, withAlpha } from "./style";
import { drawLevelTag } from "./tags";
import type { SourcedLine } from "./types";
import {
  barX,
  clipTo,
  cornerLabel,
  drawBadge,
  priceBand,
  priceY,
  roundRectPath,
  type Band,
} from "./zonePaint";

export interface PivotZonesHolder {
  value: { zones: PivotZone[]; setups: PivotSetup[]; times: number[] } | null;
}

export interface OrderBlockDataHolder {
  value: { blocks: OrderBlock[]; times: number[] } | null;
}

export interface SpringUtadDataHolder {
  value: { events: SpringUtadEvent[]; times: number[] } | null;
}

export interface AccumulationHolder {
  value: { zones: AccumBox[] } | null;
}

/** Skips a price range wholly above or below the band. */
function inBand(u: uPlot, b: Band, hi: number, lo: number): boolean {
  return priceY(u, hi) <= b.bottom && priceY(u, lo) >= b.top;
}

function paintWith(u: uPlot, paint: (ctx: CanvasRenderingContext2D, b: Band) => void): void {
  const b = priceBand(u);
  clipTo(u.ctx, b);
  paint(u.ctx, b);
  u.ctx.restore();
}

function strokeBox(
  ctx: CanvasRenderingContext2D,
  x: number,
  y: number,
  w: number,
  h: number,
  color: string,
  px: number,
): void {
  ctx.strokeStyle = color;
  ctx.lineWidth = px;
  ctx.strokeRect(x, y, w, h);
}

export function pivotZoneLines(h: PivotZonesHolder["value"]): SourcedLine[] {
  if (h === null) return [];
  return h.zones.map((z) => {
    const t = h.times[z.startIdx];
    return {
      price: z.price,
      ...(t === undefined ? {} : { from: t, times: [t] }),
      label: z.type === "resistance" ? "Pivot high" : "Pivot low",
      rgb: rgbOfToken(z.type === "resistance" ? "bear" : "bull"),
    };
  });
}

export function pivotZonesPlugin(holder: PivotZonesHolder): uPlot.Plugin {
  const draw = (u: uPlot) => {
    const v = holder.value;
    if (v === null) return;
    const inSetup = new Set(v.setups.flatMap((s) => s.cluster));
    paintWith(u, (ctx, b) => {
      const px = b.px;
      for (const z of v.zones) {
        const xz = barX(u, v.times, z.startIdx);
        if (xz === null || xz >= b.right || !inBand(u, b, z.top, z.btm)) continue;
        const x0 = Math.max(xz, b.left);
        const strong = inSetup.has(z);
        const key = z.type === "resistance" ? "bear" : "bull";
        const color = tokenColor(key);
        const yt = priceY(u, z.top);
        const yb = priceY(u, z.btm);
        ctx.fillStyle = withAlpha(color, strong ? 0.16 : 0.1);
        ctx.fillRect(x0, yt, b.right - x0, yb - yt);
        ctx.setLineDash([4 * px, 3 * px]);
        strokeBox(ctx, x0, yt, b.right - x0, yb - yt, withAlpha(color, strong ? 0.45 : 0.25), px);
        ctx.setLineDash([]);
        const yp = priceY(u, z.price);
        ctx.strokeStyle = withAlpha(color, strong ? 0.95 : 0.85);
        ctx.lineWidth = (strong ? 2 : 1.5) * px;
        ctx.beginPath();
        ctx.moveTo(x0, yp);
        ctx.lineTo(b.right, yp);
        ctx.stroke();
        const mark = z.type === "resistance" ? "▲ " : "▼ ";
        drawLevelTag(ctx, b.right - 4 * px, yp, mark + formatPrice(z.price), rgbOfToken(key), px, {
          align: "right",
          bold: true,
        });
      }
    });
  };
  return {
    hooks: {
      init: [lineSourceInit("pivotZones", () => pivotZoneLines(holder.value))],
      draw: [draw],
    },
  };
}

export function orderBlockLines(h: OrderBlockDataHolder["value"]): SourcedLine[] {
  if (h === null) return [];
  const out: SourcedLine[] = [];
  for (const ob of h.blocks) {
    const label = ob.kind === "bullish" ? "OB+" : "OB-";
    const rgb = rgbOfToken(ob.kind === "bullish" ? "bull" : "bear");
    const from = h.times[ob.idx];
    const to = ob.mitigatedIdx === null ? undefined : h.times[ob.mitigatedIdx];
    const times = [h.times[ob.idx], h.times[ob.displacementIdx]].filter(
      (t): t is number => t !== undefined,
    );
    for (const price of [ob.high, ob.low]) {
      out.push({
        price,
        ...(from === undefined ? {} : { from }),
        ...(to === undefined ? {} : { to }),
        times,
        label,
        rgb,
      });
    }
  }
  return out;
}

export function orderBlockPlugin(holder: OrderBlockDataHolder): uPlot.Plugin {
  const draw = (u: uPlot) => {
    const v = holder.value;
    if (v === null) return;
    paintWith(u, (ctx, b) => {
      for (const ob of v.blocks) {
        const x0 = barX(u, v.times, ob.idx);
        if (x0 === null || x0 >= b.right || !inBand(u, b, ob.high, ob.low)) continue;
        const active = ob.mitigatedIdx === null;
        const x1 = active ? b.right : (barX(u, v.times, ob.mitigatedIdx!) ?? b.right);
        if (x1 <= b.left) continue;
        const color = tokenColor(ob.kind === "bullish" ? "bull" : "bear");
        const yt = priceY(u, ob.high);
        const yb = priceY(u, ob.low);
        ctx.fillStyle = withAlpha(color, active ? 0.14 : 0.06);
        ctx.fillRect(x0, yt, x1 - x0, yb - yt);
        strokeBox(ctx, x0, yt, x1 - x0, yb - yt, withAlpha(color, active ? 0.55 : 0.25), b.px);
        const label = ob.kind === "bullish" ? "OB+" : "OB-";
        cornerLabel(ctx, b, Math.max(x0, b.left), yt, label, withAlpha(color, 0.8));
      }
    });
  };
  return {
    hooks: {
      init: [lineSourceInit("orderBlocks", () => orderBlockLines(holder.value))],
      draw: [draw],
    },
  };
}

const STEM_PX = 16;
const BADGE_H_PX = 13;

export function springUtadPlugin(holder: SpringUtadDataHolder): uPlot.Plugin {
  const draw = (u: uPlot) => {
    const v = holder.value;
    if (v === null) return;
    paintWith(u, (ctx, b) => {
      const px = b.px;
      for (const e of v.events) {
        const x = barX(u, v.times, e.idx);
        if (x === null || x < b.left || x > b.right) continue;
        const spring = e.kind === "spring";
        const color = tokenColor(spring ? "bull" : "bear");
        const y0 = priceY(u, e.wickPrice);
        const y1 = y0 + (spring ? STEM_PX : -STEM_PX) * px;
        ctx.strokeStyle = withAlpha(color, 0.7);
        ctx.lineWidth = 1.2 * px;
        ctx.beginPath();
        ctx.moveTo(x, y0);
        ctx.lineTo(x, y1);
        ctx.stroke();
        const top = spring ? y1 : y1 - BADGE_H_PX * px;
        drawBadge(ctx, b, x, top, spring ? "SPRING" : "UTAD", color, true);
      }
    });
  };
  return { hooks: { draw: [draw] } };
}

export function accumulationLines(h: AccumulationHolder["value"]): SourcedLine[] {
  if (h === null) return [];
  return h.zones.flatMap((z) =>
    [z.top, z.bottom].map((price) => ({
      price,
      from: z.startSec,
      // A box price has not left runs on to the newest bar.
      ...(z.active ? {} : { to: z.endSec }),
      span: [z.startSec, z.endSec] as [number, number],
      label: "Accumulation",
      rgb: rgbOfToken(z.active ? "warn" : "mid"),
    })),
  );
}

export function accumulationPlugin(holder: AccumulationHolder): uPlot.Plugin {
  const draw = (u: uPlot) => {
    const v = holder.value;
    const times = u.data[0] as ArrayLike<number> | undefined;
    if (v === null || times === undefined || times.length === 0) return;
    // A 4-hour box can reach back further than the bars loaded for this timeframe.
    const t0 = times[0]!;
    const t1 = times[times.length - 1]!;
    paintWith(u, (ctx, b) => {
      const px = b.px;
      for (const z of v.zones) {
        // Its last four-hour bar is still forming while price has not left it.
        const end = z.active ? t1 : z.endSec;
        if (end < t0 || z.startSec > t1 || !inBand(u, b, z.top, z.bottom)) continue;
        const x0 = Math.max(u.valToPos(Math.max(z.startSec, t0), "x", true), b.left);
        const x1 = Math.min(u.valToPos(Math.min(end, t1), "x", true), b.right);
        if (x1 <= x0) continue;
        const yt = priceY(u, z.top);
        const yb = priceY(u, z.bottom);
        const color = tokenColor(z.active ? "warn" : "mid");
        const grad = ctx.createLinearGradient(0, yt, 0, yb);
        grad.addColorStop(0, withAlpha(color, z.active ? 0.16 : 0.09));
        grad.addColorStop(1, withAlpha(color, z.active ? 0.06 : 0.03));
        roundRectPath(ctx, x0, yt, x1 - x0, yb - yt, 8 * px);
        ctx.fillStyle = grad;
        ctx.fill();
        ctx.strokeStyle = withAlpha(color, 0.7);
        ctx.lineWidth = 1.2 * px;
        ctx.stroke();
      }
    });
  };
  return {
    hooks: {
      init: [lineSourceInit("accumulation", () => accumulationLines(holder.value))],
      draw: [draw],
    },
  };
}
