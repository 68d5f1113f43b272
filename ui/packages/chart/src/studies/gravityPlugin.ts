// The gravity map's painter: gap clouds fading as they fill, balanced ranges, glowing magnets,
// the bridge from price to the nearest gap, climax auras and baits, plus the gaps and magnets as
// level sources so hovering one shows where it came from.

import type uPlot from "uplot";
import { magnetSpan, type DailyBar, type GravityMap } from "./gravity";
import { lineSourceInit } from "./levelSources";
import { rgbOfToken } from "./paint";
import { tokenColor, withAlpha } from "./style";
import type { SourcedLine } from "./types";
import {
  barX,
  clipTo,
  cornerLabel,
  dirColor,
  drawBadge,
  priceBand,
  priceY,
  type Band,
} from "./zonePaint";

/** One computation: the map with the bar times and closes it was computed over. */
export interface GravityState {
  map: GravityMap | null;
  times: number[];
  closes: number[];
  daily: DailyBar[];
}

export interface GravityDataHolder {
  value: GravityState | null;
  /** Draw the bridge from price to the nearest gap. */
  showRay: boolean;
}

export function gravityLines(s: GravityState | null): SourcedLine[] {
  if (s === null || s.map === null) return [];
  const out: SourcedLine[] = [];
  for (const g of s.map.fvgs) {
    const t = [g.bornIdx - 2, g.bornIdx - 1, g.bornIdx].map((i) => s.times[i]!);
    out.push({
      price: (g.top + g.bot) / 2,
      from: s.times[g.bornIdx],
      times: t.filter((x) => x !== undefined),
      label: "FVG",
      rgb: rgbOfToken(g.dir),
    });
  }
  for (const m of s.map.magnets) {
    const span = magnetSpan(m.kind, s.daily);
    out.push({
      price: m.price,
      ...(span === null ? {} : { span }),
      label: m.label,
      rgb: rgbOfToken("warn"),
    });
  }
  return out;
}

function paintGravity(u: uPlot, s: GravityState, showRay: boolean): void {
  const map = s.map;
  if (map === null) return;
  const ctx = u.ctx;
  const b = priceBand(u);
  const px = b.px;
  const x = (i: number) => barX(u, s.times, i);
  const y = (p: number) => priceY(u, p);
  clipTo(ctx, b);

  for (const g of map.fvgs) {
    const x0 = x(g.bornIdx);
    if (x0 === null || x0 >= b.right) continue;
    const color = dirColor(g.dir);
    const yt = y(g.top);
    const yb = y(g.bot);
    const a = 0.14 * (1 - 0.7 * g.fillFrac);
    const grad = ctx.createLinearGradient(x0, 0, b.right, 0);
    grad.addColorStop(0, withAlpha(color, a));
    grad.addColorStop(1, withAlpha(color, 0.35 * a));
    ctx.fillStyle = grad;
    ctx.fillRect(x0, yt, b.right - x0, yb - yt);
    const ym = (yt + yb) / 2;
    ctx.setLineDash([3 * px, 4 * px]);
    ctx.strokeStyle = withAlpha(color, 0.4);
    ctx.lineWidth = px;
    ctx.beginPath();
    ctx.moveTo(x0, ym);
    ctx.lineTo(b.right, ym);
    ctx.stroke();
    ctx.setLineDash([]);
    cornerLabel(
      ctx,
      b,
      Math.max(x0, b.left),
      yt,
      g.bprWith !== null ? "FVG·BPR" : "FVG",
      withAlpha(color, 0.75),
    );
  }

  const acc = tokenColor("acc");
  for (const r of map.bprs) {
    const x0 = x(r.bornIdx);
    if (x0 === null || x0 >= b.right) continue;
    const yt = y(r.top);
    const yb = y(r.bot);
    const grad = ctx.createLinearGradient(0, yt, 0, yb);
    grad.addColorStop(0, withAlpha(acc, 0.3));
    grad.addColorStop(0.5, withAlpha(acc, 0.16));
    grad.addColorStop(1, withAlpha(acc, 0.3));
    ctx.fillStyle = grad;
    ctx.fillRect(x0, yt, b.right - x0, yb - yt);
    ctx.strokeStyle = withAlpha(acc, 0.65);
    ctx.lineWidth = px;
    ctx.strokeRect(x0, yt, b.right - x0, yb - yt);
    drawBadge(ctx, b, x0 + 26 * px, yt - 15 * px, "BPR WALL", acc, true);
  }

  const warn = tokenColor("warn");
  for (const m of map.magnets) {
    const my = y(m.price);
    ctx.save();
    ctx.strokeStyle = withAlpha(warn, 0.22 + 0.6 * m.glow);
    ctx.lineWidth = (m.kind === "week" ? 1.8 : 1.3) * px;
    ctx.shadowBlur = 10 * m.glow * px;
    ctx.shadowColor = withAlpha(warn, 0.7 * m.glow);
    ctx.beginPath();
    ctx.moveTo(b.left, my);
    ctx.lineTo(b.right, my);
    ctx.stroke();
    ctx.restore();
    drawBadge(ctx, b, b.left + 24 * px, my - 7 * px - 13 * px, `⌁ ${m.label}`, warn, false);
  }

  paintBridge(ctx, b, u, s, showRay);

  for (const a of map.auras) {
    const ax = x(a.idx);
    const close = s.closes[a.idx];
    if (ax === null || close === undefined) continue;
    const ay = y(close);
    const r = 15 * px;
    const color = dirColor(a.dir);
    const grad = ctx.createRadialGradient(ax, ay, 0, ax, ay, r);
    grad.addColorStop(0, withAlpha(color, 0.35));
    grad.addColorStop(1, withAlpha(color, 0));
    ctx.fillStyle = grad;
    ctx.beginPath();
    ctx.arc(ax, ay, r, 0, Math.PI * 2);
    ctx.fill();
  }

  for (const bait of map.baits) {
    const bx = x(bait.idx);
    if (bx === null) continue;
    const by = y(bait.price);
    const top = bait.side === "above" ? by - 16 * px : by + 4 * px;
    drawBadge(ctx, b, bx, top, "BAIT", warn, false);
  }
  ctx.restore();
}

/** A dashed line from the last price bending to the nearest gap's middle and on to the edge. */
function paintBridge(
  ctx: CanvasRenderingContext2D,
  b: Band,
  u: uPlot,
  s: GravityState,
  showRay: boolean,
): void {
  const g = s.map?.nearestFvg ?? null;
  if (!showRay || g === null || s.times.length === 0) return;
  const xl = barX(u, s.times, s.times.length - 1)!;
  const xg = barX(u, s.times, g.bornIdx);
  if (xg === null) return;
  const ym = priceY(u, (g.top + g.bot) / 2);
  ctx.setLineDash([6 * b.px, 5 * b.px]);
  ctx.strokeStyle = withAlpha(dirColor(g.dir), 0.38);
  ctx.lineWidth = 1.2 * b.px;
  ctx.beginPath();
  ctx.moveTo(xl, priceY(u, s.map!.lastPrice));
  ctx.lineTo((xl + xg) / 2 + 0.2 * (b.right - xl), ym);
  ctx.lineTo(b.right, ym);
  ctx.stroke();
  ctx.setLineDash([]);
}

export function gravityPlugin(holder: GravityDataHolder): uPlot.Plugin {
  return {
    hooks: {
      init: [lineSourceInit("gravity", () => gravityLines(holder.value))],
      draw: [
        (u) => {
          if (holder.value !== null) paintGravity(u, holder.value, holder.showRay);
        },
      ],
    },
  };
}
