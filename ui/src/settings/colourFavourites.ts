// The colour field's palette and the trader's favourite colours.

export const FAV_COLOURS_KEY = "ht.settings.favColors.v1";
const MAX_FAVOURITES = 12;
const HEX = /^#[0-9a-f]{6}$/i;

export function isHexColour(v: unknown): v is string {
  return typeof v === "string" && HEX.test(v);
}

/** Eight to a row: greens and yellows to reds, pinks to blues, then white to black. */
export const PALETTE: readonly string[] = [
  "#00f87f",
  "#26a69a",
  "#089981",
  "#9be15d",
  "#f0b90b",
  "#f5b73b",
  "#ff9f43",
  "#ff4d4d",
  "#ef5350",
  "#f23645",
  "#ec4899",
  "#a855f7",
  "#8b5cf6",
  "#6366f1",
  "#22d3ee",
  "#3b82f6",
  "#ffffff",
  "#cbd5e1",
  "#94a3b8",
  "#64748b",
  "#334155",
  "#1e293b",
  "#0b0d12",
  "#000000",
];

/** The stored favourites: six-digit hex colours only, at most 12. */
export function parseFavourites(text: string | null): string[] {
  try {
    const raw: unknown = text === null ? [] : JSON.parse(text);
    return Array.isArray(raw) ? raw.filter(isHexColour).slice(0, MAX_FAVOURITES) : [];
  } catch {
    return [];
  }
}

const listeners = new Set<() => void>();
let cached: { text: string | null; list: string[] } | null = null;

export function getFavourites(): string[] {
  let text: string | null = null;
  try {
    text = localStorage.getItem(FAV_COLOURS_KEY);
  } catch {
    // None stored.
  }
  if (cached === null || cached.text !== text) cached = { text, list: parseFavourites(text) };
  return cached.list;
}

export function subscribeFavourites(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Adds the colour at the front (keeping 12), or removes it when it is a favourite already. */
export function toggleFavourite(colour: string): void {
  if (!isHexColour(colour)) return;
  const c = colour.toLowerCase();
  const now = getFavourites();
  const next = now.some((f) => f.toLowerCase() === c)
    ? now.filter((f) => f.toLowerCase() !== c)
    : [c, ...now].slice(0, MAX_FAVOURITES);
  try {
    localStorage.setItem(FAV_COLOURS_KEY, JSON.stringify(next));
  } catch {
    // Kept for this page only.
  }
  for (const l of [...listeners]) l();
}
