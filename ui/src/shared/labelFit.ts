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
