// The one price-tag style every overlay uses: a dark rounded box with a border and text in the
// line's own colour.

import type { StudyContext } from "./studyContext";

export interface TagOptions {
  align?: "left" | "right";
  bold?: boolean;
  fontPx?: number;
}

/** The room between the box's edge and its text, in CSS px. */
const TAG_PAD = 5;

const tagFont = (px: number, opts: TagOptions): string =>
  `${opts.bold ? "bold " : ""}${(opts.fontPx ?? 9) * px}px "JetBrains Mono", monospace`;

/** How wide `drawLevelTag` draws the box of `text`. */
export function levelTagWidth(
  ctx: StudyContext,
  text: string,
  px: number,
  opts: TagOptions = {},
): number {
  ctx.save();
  ctx.font = tagFont(px, opts);
  const w = ctx.measureText(text).width + 2 * TAG_PAD * px;
  ctx.restore();
  return w;
}

/** (x, y) is the box's left edge (right edge when right-aligned) at its vertical centre. */
export function drawLevelTag(
  ctx: StudyContext,
  x: number,
  y: number,
  text: string,
  rgb: string,
  px: number,
  opts: TagOptions = {},
): void {
  ctx.save();
  ctx.font = tagFont(px, opts);
  const pad = TAG_PAD * px;
  const w = ctx.measureText(text).width + 2 * pad;
  const h = 14 * px;
  const left = opts.align === "right" ? x - w : x;
  const top = y - h / 2;
  const r = 3 * px;
  ctx.beginPath();
  ctx.moveTo(left + r, top);
  ctx.lineTo(left + w - r, top);
  ctx.arc(left + w - r, top + r, r, -Math.PI / 2, 0);
  ctx.lineTo(left + w, top + h - r);
  ctx.arc(left + w - r, top + h - r, r, 0, Math.PI / 2);
  ctx.lineTo(left + r, top + h);
  ctx.arc(left + r, top + h - r, r, Math.PI / 2, Math.PI);
  ctx.lineTo(left, top + r);
  ctx.arc(left + r, top + r, r, Math.PI, Math.PI * 1.5);
  ctx.closePath();
  ctx.fillStyle = "rgba(5,10,25,0.88)";
  ctx.fill();
  ctx.strokeStyle = `rgba(${rgb},0.7)`;
  ctx.lineWidth = 0.6 * px;
  ctx.stroke();
  ctx.fillStyle = `rgba(${rgb},0.95)`;
  ctx.textAlign = "left";
  ctx.textBaseline = "middle";
  ctx.fillText(text, left + pad, y);
  ctx.restore();
}
