// The pinned settings and the window's two preferences (the glow and the preview's panels), each
// in local storage; storage that cannot be read gives the defaults, and a failed write keeps the
// value in memory for this page.

export const FAVOURITES_KEY = "ht.settings.favourites.v1";
export const GLOW_KEY = "ht.settings.glow";
export const SHOW_KEY = "ht.settings.show";

function readItem(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeItem(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // The value lives on in memory for this page.
  }
}

export function parseFavourites(text: string | null): string[] {
  if (text === null) return [];
  try {
    const raw: unknown = JSON.parse(text);
    return Array.isArray(raw) ? raw.filter((v): v is string => typeof v === "string") : [];
  } catch {
    return [];
  }
}

let favourites: readonly string[] = parseFavourites(readItem(FAVOURITES_KEY));
const listeners = new Set<() => void>();

function setFavourites(next: readonly string[]): void {
  favourites = next;
  writeItem(FAVOURITES_KEY, JSON.stringify(next));
  for (const l of [...listeners]) l();
}

export function getFavourites(): readonly string[] {
  return favourites;
}

export function isFavourite(id: string): boolean {
  return favourites.includes(id);
}

export function toggleFavourite(id: string): void {
  setFavourites(isFavourite(id) ? favourites.filter((f) => f !== id) : [...favourites, id]);
}

export function clearFavourites(): void {
  setFavourites([]);
}

export function subscribeFavourites(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Re-reads the stored list, after an import or another window wrote it. */
export function reloadFavourites(): void {
  favourites = parseFavourites(readItem(FAVOURITES_KEY));
  for (const l of [...listeners]) l();
}

export interface PreviewShow {
  ladder: boolean;
  chart: boolean;
  pos: boolean;
  toast: boolean;
}

const SHOW_DEFAULT: PreviewShow = { ladder: true, chart: true, pos: true, toast: true };

export function loadGlow(): boolean {
  return readItem(GLOW_KEY) !== "0";
}

export function saveGlow(on: boolean): void {
  writeItem(GLOW_KEY, on ? "1" : "0");
}

export function loadShow(): PreviewShow {
  const out = { ...SHOW_DEFAULT };
  try {
    const raw: unknown = JSON.parse(readItem(SHOW_KEY) ?? "null");
    if (typeof raw === "object" && raw !== null) {
      for (const k of Object.keys(out) as (keyof PreviewShow)[]) {
        const v = (raw as Record<string, unknown>)[k];
        if (typeof v === "boolean") out[k] = v;
      }
    }
  } catch {
    // An unreadable value shows every panel.
  }
  return out;
}

export function saveShow(show: PreviewShow): void {
  writeItem(SHOW_KEY, JSON.stringify(show));
}
