// Texts fitted to the room they are given. Canvas and SVG texts are not laid out by the page, so
// a number wider than its cell runs into its neighbour: painters measure each text with the font
// it is drawn in and print the fullest form that fits, a shorter one, or nothing.

/** The width in px of a text in the font it will be drawn in. */
export type MeasureText = (text: string) => number;

/** The first of `forms` (fullest first) whose width is within `room`; null when none is. */
export function fitText(
  forms: readonly (string | null)[],
  room: number,
  measure: MeasureText,
): string | null {
  for (const form of forms) {
    if (form !== null && form !== "" && measure(form) <= room) return form;
  }
  return null;
}

const COMPACT = /^([^0-9]*)(\d+(?:\.\d+)?)([^0-9]*)$/;

/** The shorter form of a compact number text: its number rounded to whole units, prefix and
 *  suffix kept ("1.23M" → "1M", "−3.0" → "−3", "$12.5k" → "$13k"). Null when that is not
 *  shorter, or would read as zero ("0.25"). */
export function wholeForm(text: string): string | null {
  const m = COMPACT.exec(text);
  if (m === null) return null;
  const [, prefix = "", number = "", suffix = ""] = m;
  const whole = Math.round(Number(number));
  if (whole === 0) return null;
  const form = `${prefix}${whole}${suffix}`;
  return form.length < text.length ? form : null;
}

/** A label to place: its text's right end `x` and baseline `y`, its width and height in px. */
export interface LabelBox {
  id: string;
  x: number;
  y: number;
  w: number;
  h: number;
}

/** Baselines for labels that must not print over each other: in order of their wanted baseline,
 *  each label is moved down just clear of every label placed before it that shares some of its
 *  width (by `gap` px), and kept whole between `top` and `bottom`. A label that no longer fits
 *  above `bottom` is left out of the map: it is not drawn. */
export function placeLabels(
  labels: readonly LabelBox[],
  top: number,
  bottom: number,
  gap = 2,
): Map<string, number> {
  const placed: LabelBox[] = [];
  const out = new Map<string, number>();
  for (const l of [...labels].sort((a, b) => a.y - b.y)) {
    let y = Math.max(l.y, top + l.h);
    for (;;) {
      // `y < p.y + l.h + gap`, not `y - l.h - gap < p.y`: the move below sets y to exactly that
      // sum, so the label it cleared is never met again (in the other form a rounding of the
      // subtraction met it again at 26.3 and looped for ever).
      const hit = placed.find(
        (p) => p.x - p.w < l.x && l.x - l.w < p.x && p.y - p.h - gap < y && y < p.y + l.h + gap,
      );
      if (hit === undefined) break;
      y = hit.y + l.h + gap;
    }
    if (y > bottom) continue;
    placed.push({ ...l, y });
    out.set(l.id, y);
  }
  return out;
}

/** A measure for texts drawn in `face` (weight and size, "600 10px") of the page's monospaced
 *  font (--font-mono), as a canvas or SVG text draws them; the font is read and a context made on
 *  first use. Where no canvas can be had (the unit tests' page), 0.6 em a character. */
export function measureInMono(face: string): MeasureText {
  let ctx: CanvasRenderingContext2D | null | undefined;
  const size = Number(/(\d+(?:\.\d+)?)px/.exec(face)?.[1] ?? 10);
  return (text) => {
    if (ctx === undefined) {
      ctx = document.createElement("canvas").getContext("2d");
      const mono = getComputedStyle(document.documentElement).getPropertyValue("--font-mono");
      if (ctx !== null) ctx.font = `${face} ${mono.trim() || "monospace"}`;
    }
    return ctx === null ? text.length * size * 0.6 : ctx.measureText(text).width;
  };
}
