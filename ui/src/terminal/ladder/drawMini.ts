// Painting of one mini ladder frame: per row the bid bar left of the centred price column and the
// ask bar right of it, the best rows washed, rows holding 80 % of the largest side lit up, and the
// last traded price outlined in the colour of its side.

import { withAlpha } from "@halvern/tokens";
import { formatUsdShort } from "@halvern/chart";
import { groupDigits, toFixedHalfAway, decimalsOf } from "../../shared/format";
import { bucketIndex } from "../../market/book/model";
import { MINI_ROW_PX, type MiniFrame } from "./miniFrame";
import type { LastSide } from "./miniFeed";

export interface MiniTheme {
  bg: string;
  hi: string;
  mid: string;
  low: string;
  bull: string;
  bear: string;
  bullWash: string;
  bearWash: string;
}

export interface MiniPaint {
  w: number;
  h: number;
  font: string;
  theme: MiniTheme;
  lastPrice: number | null;
  lastSide: LastSide;
  waitingText: string;
}

export function drawMini(
  ctx: CanvasRenderingContext2D,
  frame: MiniFrame | null,
  p: MiniPaint,
): void {
  const { w, h, theme } = p;
  ctx.fillStyle = theme.bg;
  ctx.fillRect(0, 0, w, h);
  ctx.font = `10px ${p.font}`;
  ctx.textBaseline = "middle";
  if (frame === null) {
    ctx.fillStyle = theme.low;
    ctx.textAlign = "center";
    ctx.fillText(p.waitingText, w / 2, h / 2);
    return;
  }
  const decimals = decimalsOf(frame.step);
  const priceText = (v: number) => groupDigits(toFixedHalfAway(v, decimals));
  const first = frame.rows[0];
  const colW = Math.min(0.4 * w, ctx.measureText(first ? priceText(first.price) : "").width + 10);
  const colL = (w - colW) / 2;
  const barW = Math.max(0, colL - 2);
  const scale = frame.maxUsd > 0 ? frame.maxUsd : 1;
  const bidBucket = bucketIndex(frame.bestBid, frame.step);
  const askBucket = bucketIndex(frame.bestAsk, frame.step);
  const lastBucket = p.lastPrice === null ? null : bucketIndex(p.lastPrice, frame.step);
  const sideColour = p.lastSide === "sell" ? theme.bear : theme.bull;
  frame.rows.forEach((r, i) => {
    const y = MINI_ROW_PX * i;
    const b = bucketIndex(r.price + frame.step / 2, frame.step);
    if (b === bidBucket) {
      ctx.fillStyle = theme.bullWash;
      ctx.fillRect(0, y, w, 13);
    }
    if (b === askBucket) {
      ctx.fillStyle = theme.bearWash;
      ctx.fillRect(0, y, w, 13);
    }
    const mid = y + MINI_ROW_PX / 2;
    if (r.bidUsd > 0) {
      const big = r.bidUsd >= 0.8 * frame.maxUsd;
      const len = (r.bidUsd / scale) * barW;
      ctx.fillStyle = withAlpha(theme.bull, big ? 0.75 : 0.3);
      ctx.fillRect(colL - 2 - len, y + 1, len, 11);
      if (r.bidUsd >= 0.05 * frame.maxUsd) {
        ctx.fillStyle = big ? theme.hi : theme.bull;
        ctx.textAlign = "left";
        ctx.fillText(formatUsdShort(r.bidUsd), 3, mid);
      }
    }
    if (r.askUsd > 0) {
      const big = r.askUsd >= 0.8 * frame.maxUsd;
      const len = (r.askUsd / scale) * barW;
      ctx.fillStyle = withAlpha(theme.bear, big ? 0.75 : 0.3);
      ctx.fillRect(colL + colW + 2, y + 1, len, 11);
      if (r.askUsd >= 0.05 * frame.maxUsd) {
        ctx.fillStyle = big ? theme.hi : theme.bear;
        ctx.textAlign = "right";
        ctx.fillText(formatUsdShort(r.askUsd), w - 3, mid);
      }
    }
    const isLast = lastBucket !== null && b === lastBucket;
    ctx.fillStyle = isLast ? sideColour : theme.mid;
    ctx.textAlign = "center";
    ctx.fillText(priceText(r.price), w / 2, mid);
    if (isLast) {
      ctx.strokeStyle = sideColour;
      ctx.lineWidth = 1;
      ctx.strokeRect(colL + 0.5, y + 0.5, colW - 1, 12);
    }
  });
}
