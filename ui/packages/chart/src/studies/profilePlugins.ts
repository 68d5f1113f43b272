// The painters of the profile studies: the TPO column at the plot's right edge, the volume-node
// histogram at its left edge (opposite sides, so both can show), and the Weis waves in the
// volume band with their hover. Each reads its holder at draw time.

import type uPlot from "uplot";
import { clearHover, setHover } from "../hover";
import { formatUsdShort } from "../usdShort";
import type { VolumeNode } from "../volumeNodes";
import { lineSourceInit } from "./levelSources";
import { rgbOfToken } from "./paint";
import { guide, inPriceBand, priceBand, type PriceBand } from "./priceBand";
import type { TpoDataHolder, Wave, WeisWaveDataHolder } from "./profiles";
import { formatPrice, tokenColor, withAlpha } from "./style";
import { drawLevelTag } from "./tags";

const MONO = `"JetBrains Mono", monospace`;

export function tpoPlugin(holder: TpoDataHolder, labelInset: () => number = () => 0): uPlot.Plugin {
  return {
    hooks: {
      init: [
        lineSourceInit("tpo", () => {
          const p = holder.current;
          if (p === null) return [];
          const span: [number, number] = [p.from, p.to];
          return [
            { price: p.poc, span, label: "POC", rgb: rgbOfToken("warn") },
            { price: p.vah, span, label: "VAH", rgb: rgbOfToken("info") },
            { price: p.val, span, label: "VAL", rgb: rgbOfToken("info") },
          ];
        }),
      ],
      draw: [(u) => paintTpo(priceBand(u, labelInset()), holder)],
    },
  };
}

export function paintTpo(b: PriceBand, holder: TpoDataHolder): void {
  const p = holder.current;
  if (p === null || p.rows.length === 0) return;
  const { ctx, px } = b;
  const colW = Math.min(160 * px, 0.22 * (b.right - b.left));
  const colLeft = b.right - colW;
  inPriceBand(b, () => {
    const warn = tokenColor("warn");
    const info = tokenColor("info");
    const mid = tokenColor("mid");
    guide(b, b.y(p.poc), withAlpha(warn, 0.5), 1.2, [4, 4]);
    guide(b, b.y(p.vah), withAlpha(info, 0.35), 1, [2, 5]);
    guide(b, b.y(p.val), withAlpha(info, 0.35), 1, [2, 5]);
    drawLevelTag(ctx, b.tagLeft, b.y(p.poc), `POC ${formatPrice(p.poc)}`, rgbOfToken("warn"), px, {
      bold: true,
    });
    drawLevelTag(ctx, b.tagLeft, b.y(p.vah), `VAH ${formatPrice(p.vah)}`, rgbOfToken("info"), px);
    drawLevelTag(ctx, b.tagLeft, b.y(p.val), `VAL ${formatPrice(p.val)}`, rgbOfToken("info"), px);
    const rowH = Math.abs(b.y(p.poc) - b.y(p.poc + p.step));
    const colour = (price: number, a: [number, number, number]) =>
      price === p.poc
        ? withAlpha(warn, a[0])
        : price >= p.val && price <= p.vah
          ? withAlpha(info, a[1])
          : withAlpha(mid, a[2]);
    if (holder.display === "letters") {
      ctx.font = `${10 * px}px ${MONO}`;
      ctx.textAlign = "left";
      ctx.textBaseline = "middle";
      const fits = Math.max(1, Math.floor((colW - 6 * px) / ctx.measureText("A").width));
      const margin = Math.max(2 * px, (b.bottom - b.top) / (p.rows.length * 1.4));
      for (const r of p.rows) {
        const y = b.y(r.price);
        if (y < b.top - margin || y > b.bottom + margin) continue;
        const text =
          r.letters.length > fits ? `${r.letters.slice(0, fits - 1)}+${r.count}` : r.letters;
        ctx.fillStyle = colour(r.price, [0.95, 0.7, 0.7]);
        ctx.fillText(text, colLeft + 3 * px, y);
      }
      return;
    }
    let most = 0;
    for (const r of p.rows) most = Math.max(most, r.count);
    const h = Math.max(px, rowH - px);
    for (const r of p.rows) {
      const w = (r.count / most) * (colW - 4 * px);
      ctx.fillStyle = colour(r.price, [0.55, 0.32, 0.2]);
      ctx.fillRect(b.right - w, b.y(r.price) - h / 2, w, h);
    }
  });
}

export interface VolumeProfileDataHolder {
  current: VolumeNode[];
  /** The price that turns contracts into dollars for the label; 0 hides the figure. */
  priceForUsd: number;
  /** The days the profile covers. */
  days: number;
}

const nodeToken = (n: VolumeNode) => (n.poc ? "warn" : n.delta >= 0 ? "bull" : "bear");

/** The node tag: "POC" or "HVN", the price and, with a price for dollars, its value. */
export function nodeTagText(n: VolumeNode, priceForUsd: number): string {
  const usd = priceForUsd > 0 ? ` ${formatUsdShort(n.total * priceForUsd)}` : "";
  return `${n.poc ? "POC" : "HVN"} ${formatPrice(n.price)}${usd}`;
}

export function volumeProfilePlugin(
  holder: VolumeProfileDataHolder,
  nowSec: () => number = () => Date.now() / 1000,
): uPlot.Plugin {
  return {
    hooks: {
      init: [
        lineSourceInit("volumeNodes", () => {
          const now = nowSec();
          const span: [number, number] = [now - holder.days * 86_400, now];
          return holder.current.map((n) => ({
            price: n.price,
            span,
            label: n.poc ? "Volume POC" : "HVN",
            rgb: rgbOfToken(nodeToken(n)),
          }));
        }),
      ],
      draw: [(u) => paintVolumeNodes(priceBand(u), holder)],
    },
  };
}

export function paintVolumeNodes(b: PriceBand, holder: VolumeProfileDataHolder): void {
  if (holder.current.length === 0) return;
  const { ctx, px } = b;
  const limit = Math.min(140 * px, 0.16 * (b.right - b.left));
  inPriceBand(b, () => {
    for (const n of holder.current) {
      const yHi = b.y(n.hi);
      const yLo = b.y(n.lo);
      if (yLo < b.top || yHi > b.bottom) continue;
      const token = nodeToken(n);
      const color = tokenColor(token);
      const w = Math.max(3 * px, limit * (0.25 + 0.75 * n.strength));
      const h = Math.max(2 * px, yLo - yHi);
      const top = h > yLo - yHi ? (yHi + yLo) / 2 - h / 2 : yHi;
      ctx.fillStyle = withAlpha(color, n.poc ? 0.22 : 0.16);
      ctx.fillRect(b.left, top, w, h);
      ctx.setLineDash([3 * px, 3 * px]);
      ctx.beginPath();
      ctx.rect(b.left, top, w, h);
      ctx.strokeStyle = withAlpha(color, 0.55 + 0.25 * n.strength);
      ctx.lineWidth = px;
      ctx.stroke();
      ctx.setLineDash([]);
      const y = b.y(n.price);
      guide(b, y, withAlpha(color, n.poc ? 0.55 : 0.35), n.poc ? 1.2 : 1, [4, 4]);
      drawLevelTag(
        ctx,
        b.right - 2 * px,
        y,
        nodeTagText(n, holder.priceForUsd),
        rgbOfToken(token),
        px,
        {
          align: "right",
          bold: n.poc,
          fontPx: 10,
        },
      );
    }
  });
}

/** "1.25M", "12.3k", "950.0": the summed volume of a wave. */
export function waveVolumeText(v: number): string {
  if (v >= 1e6) return `${(v / 1e6).toFixed(2)}M`;
  if (v >= 1e3) return `${(v / 1e3).toFixed(1)}k`;
  return v.toFixed(1);
}

/** The wave whose time span holds `t`. */
export function waveAt(waves: readonly Wave[], t: number): Wave | null {
  return waves.find((w) => t >= w.startTime && t <= w.endTime) ?? null;
}

export function weisWavePlugin(holder: WeisWaveDataHolder): uPlot.Plugin {
  return {
    hooks: {
      draw: [(u) => paintWeisWaves(priceBand(u), holder.current)],
      setCursor: [
        (u) => {
          const b = priceBand(u);
          const left = u.cursor.left;
          const top = u.cursor.top;
          const inBand =
            left != null &&
            top != null &&
            left >= 0 &&
            top * b.px >= b.bottom - b.top &&
            top * b.px <= b.plotBottom - b.top;
          const wave =
            inBand && holder.current.length > 0
              ? waveAt(holder.current, u.posToVal(left, "x"))
              : null;
          const changed =
            wave === null
              ? clearHover("weis")
              : setHover({ t0: wave.startTime, t1: wave.endTime, src: "weis" });
          if (changed) u.redraw(false, false);
        },
      ],
    },
  };
}

export function paintWeisWaves(b: PriceBand, waves: readonly Wave[]): void {
  if (waves.length === 0) return;
  const { ctx, px } = b;
  const top = b.bottom;
  const h = b.plotBottom - b.bottom;
  ctx.save();
  ctx.beginPath();
  ctx.rect(b.left, top, b.right - b.left, h);
  ctx.clip();
  ctx.font = `bold ${10 * px}px ${MONO}`;
  ctx.textBaseline = "top";
  for (const w of waves) {
    const x0 = Math.max(b.left, b.x(w.startTime));
    const x1 = Math.min(b.right, b.x(w.endTime));
    if (x1 - x0 < px) continue;
    const color = tokenColor(w.direction === "up" ? "bull" : "bear");
    ctx.fillStyle = withAlpha(color, 0.1);
    ctx.fillRect(x0, top, x1 - x0, h);
    if (!w.forming) {
      ctx.fillStyle = withAlpha(color, 0.4);
      ctx.fillRect(x1 - px, top, px, h);
    }
    if (!w.forming && x1 - x0 <= 24 * px) continue;
    ctx.fillStyle = withAlpha(color, 0.85);
    const text = waveVolumeText(w.volume) + (w.forming ? "…" : "");
    if (w.forming) {
      ctx.textAlign = "right";
      ctx.fillText(text, x1 - 2 * px, top + 2 * px);
    } else {
      ctx.textAlign = "center";
      ctx.fillText(text, (x0 + x1) / 2, top + 2 * px);
    }
  }
  ctx.restore();
}
