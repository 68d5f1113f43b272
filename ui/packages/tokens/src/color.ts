// Colour texts for canvas painters, which build their own rgba() strings from resolved theme
// colours.

const FALLBACK_RGB = "140,150,172";

/** The channels "r,g,b" of a hex or rgb()/rgba() colour text; a mid grey for anything else. */
export function rgbOf(color: string): string {
  const text = color.trim();
  const hex = /^#([0-9a-f]{3,})$/i.exec(text)?.[1];
  if (hex !== undefined) {
    let digits: string | undefined;
    if (hex.length === 3) digits = [...hex].map((d) => d + d).join("");
    else if (hex.length >= 6) digits = hex.slice(0, 6);
    if (digits !== undefined) {
      return [0, 2, 4].map((i) => parseInt(digits.slice(i, i + 2), 16)).join(",");
    }
    return FALLBACK_RGB;
  }
  const fn = /^rgba?\(([^)]*)\)$/i.exec(text)?.[1];
  if (fn !== undefined) {
    const parts = fn.split(",").map((p) => p.trim());
    if (parts.length >= 3) return parts.slice(0, 3).join(",");
  }
  return FALLBACK_RGB;
}

/** rgba() of a resolved colour's channels at alpha a. */
export function withAlpha(color: string, alpha: number): string {
  return `rgba(${rgbOf(color)},${alpha})`;
}
