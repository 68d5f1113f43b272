// Canvas painters cannot read the stylesheet's size variables, so they scale their fonts here.

let cachedText: string | null = null;
let cachedScale = 1;

/** The interface text scale (1 = 100 %), from the root's inline --fs-scale. */
export function fsScale(): number {
  if (typeof document === "undefined") return 1;
  const text = document.documentElement.style.getPropertyValue("--fs-scale");
  if (text !== cachedText) {
    cachedText = text;
    const value = Number.parseFloat(text);
    cachedScale = Number.isFinite(value) && value > 0 ? value : 1;
  }
  return cachedScale;
}

/** A canvas font size in CSS pixels: never under 10 px before scaling. */
export function fpx(n: number): number {
  return Math.max(10, n) * fsScale();
}

/** A canvas font string such as "600 12px 'Inter', sans-serif". */
export function cfont(size: number, family: string, weight?: number | string): string {
  return `${weight !== undefined ? `${weight} ` : ""}${fpx(size)}px ${family}`;
}
