// The painters of the level studies: the selected global levels as full-width lines with their
// timeframe tags, and the BSU/BPU levels from their turn bar with the touch marks.

import type uPlot from "uplot";
import { lineSourceInit, registerLineSource } from "./levelSources";
import type { BsuDataHolder, BsuLevel, GerchikLevel, GlobalLevelsDataHolder, Tf } from "./levels";
import { rgbOfToken } from "./paint";
import { guide, inPriceBand, priceBand, type PriceBand } from "./priceBand";
import { formatPrice, tokenColor, withAlpha } from "./style";
import { drawLevelTag } from "./tags";
import type { SourcedLine } from "./types";

const TF_OPACITY: Readonly<Record<Tf, number>> = {
  W1: 1,
  D1: 0.92,
  H4: 0.84,
  H1: 0.76,
  M15: 0.68,
  M5: 0.6,
};

const levelToken = (l: GerchikLevel) => (l.touches >= 4 ? "bear" : "warn");

/** "★ D1 ×4 ⊙⇄ 100.00": key star, timeframe, touches, round and mirror hints, price. */
export function globalLevelTagText(l: GerchikLevel): string {
  const hints = `${l.round !== null ? "⊙" : ""}${l.mirror ? "⇄" : ""}`;
  return `${l.key ? "★ " : ""}${l.tf} ×${l.touches}${hints ? ` ${hints}` : ""} ${formatPrice(l.price)}`;
}

export function globalLevelsPlugin(
  holder: GlobalLevelsDataHolder,
  labelInset: () => number = () => 0,
): uPlot.Plugin {
  return {
    hooks: {
      init: [
        lineSourceInit("globalLevels", () =>
          holder.current.map((l) => ({
            price: l.price,
            times: l.touchTimes.length > 0 ? l.touchTimes : [l.firstTime, l.lastTime],
            label: `${l.tf} ×${l.touches}`,
            rgb: rgbOfToken(levelToken(l)),
          })),
        ),
      ],
      draw: [(u) => paintGlobalLevels(priceBand(u, labelInset()), holder.current)],
    },
  };
}

export function paintGlobalLevels(b: PriceBand, levels: readonly GerchikLevel[]): void {
  if (levels.length === 0) return;
  inPriceBand(b, () => {
    for (const l of levels) {
      const y = b.y(l.price);
      if (y < b.top || y > b.bottom) continue;
      const token = levelToken(l);
      const opacity = TF_OPACITY[l.tf] ?? 0.7;
      const color = tokenColor(token);
      if (l.key) guide(b, y, withAlpha(color, 0.55 * opacity), 1.2, [4, 4]);
      else guide(b, y, withAlpha(color, 0.35 * opacity), 1, [2, 5]);
      drawLevelTag(b.ctx, b.tagLeft, y, globalLevelTagText(l), rgbOfToken(token), b.px, {
        bold: l.key,
        fontPx: 10,
      });
    }
  });
}

const countingPairs = (l: BsuLevel) =>
  l.pairs.filter((p) => p.outcome !== "miss" && p.outcome !== "broken");

const barTimes = (u: uPlot): ArrayLike<number> =>
  (u.data[0] as ArrayLike<number> | undefined) ?? [];

/** The levels' bar indexes refer to the chart's own bars. */
export function gerchikBsuPlugin(holder: BsuDataHolder): uPlot.Plugin {
  return {
    hooks: {
      init: [(u) => registerLineSource(u, "bsu", () => bsuSources(holder.current, barTimes(u)))],
      draw: [(u) => paintBsu(priceBand(u), holder.current, barTimes(u))],
    },
  };
}

function bsuSources(levels: readonly BsuLevel[], t: ArrayLike<number>): SourcedLine[] {
  const out: SourcedLine[] = [];
  for (const l of levels) {
    const start = t[l.bsuIdx];
    if (start === undefined) continue;
    const marks = [start];
    for (const p of countingPairs(l)) {
      if (t[p.bpu1Idx] !== undefined) marks.push(t[p.bpu1Idx]!);
      if (p.bpu2Idx !== null && t[p.bpu2Idx] !== undefined) marks.push(t[p.bpu2Idx]!);
    }
    out.push({
      price: l.price,
      times: marks,
      from: start,
      to: l.brokenIdx === null ? undefined : t[l.brokenIdx],
      label: l.kind === "resistance" ? "BSU res" : "BSU sup",
      rgb: rgbOfToken(l.kind === "resistance" ? "bear" : "bull"),
    });
  }
  return out;
}

export function paintBsu(b: PriceBand, levels: readonly BsuLevel[], times: ArrayLike<number>) {
  if (levels.length === 0) return;
  const { ctx, px } = b;
  inPriceBand(b, () => {
    ctx.font = `bold ${10 * px}px "JetBrains Mono", monospace`;
    ctx.textAlign = "center";
    for (const l of levels) {
      const start = times[l.bsuIdx];
      const y = b.y(l.price);
      if (start === undefined || y < b.top - 2 * px || y > b.bottom + 2 * px) continue;
      const res = l.kind === "resistance";
      const color = tokenColor(res ? "bear" : "bull");
      const confirmed = l.pairs.some((p) => p.outcome === "bpu2");
      const x0 = b.x(start);
      const end = l.brokenIdx === null ? undefined : times[l.brokenIdx];
      const x1 = end === undefined ? b.right : b.x(end);
      ctx.setLineDash(confirmed ? [] : [3 * px, 3 * px]);
      ctx.beginPath();
      ctx.moveTo(x0, y);
      ctx.lineTo(x1, y);
      ctx.strokeStyle = withAlpha(color, confirmed ? 0.75 : 0.3);
      ctx.lineWidth = (confirmed ? 1.2 : 1) * px;
      ctx.stroke();
      ctx.setLineDash([]);
      // Tags sit on the side away from the price: above a resistance, below a support.
      ctx.textBaseline = res ? "bottom" : "top";
      const ty = res ? y - 3 * px : y + 3 * px;
      const mark = (idx: number, text: string, alpha: number) => {
        const t = times[idx];
        const x = t === undefined ? b.right - 8 * px : b.x(t);
        ctx.fillStyle = withAlpha(color, alpha);
        ctx.fillText(text, x, ty);
      };
      mark(l.bsuIdx, "BSU", 0.9);
      for (const p of countingPairs(l)) {
        mark(p.bpu1Idx, "1", 0.95);
        if (p.outcome === "bpu2" && p.bpu2Idx !== null) mark(p.bpu2Idx, "2", 0.95);
        else if (p.outcome === "falseBreak") mark(p.bpu1Idx + 1, "FB", 0.8);
        else if (p.outcome === "pending") mark(p.bpu1Idx + 1, "2?", 0.7);
      }
    }
  });
}
