// The pinned favourites of the instrument catalogue and a per-coin taker commission that
// overrides the venue's default. Read once per page; each change replaces the whole object, so
// its identity changes exactly when a value does.

export const INSTRUMENT_PREFS_KEY = "ht.instrumentPrefs.v1";

export interface InstrumentPrefs {
  /** In the order pinned. */
  favourites: readonly string[];
  /** Symbol → taker commission in basis points. */
  commissionBps: Readonly<Record<string, number>>;
}

export function parseInstrumentPrefs(text: string | null): InstrumentPrefs {
  const out: { favourites: string[]; commissionBps: Record<string, number> } = {
    favourites: [],
    commissionBps: {},
  };
  let raw: unknown;
  try {
    raw = JSON.parse(text ?? "null");
  } catch {
    return out;
  }
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return out;
  const { favourites, commissionBps } = raw as { favourites?: unknown; commissionBps?: unknown };
  if (Array.isArray(favourites)) {
    out.favourites = favourites.filter((s): s is string => typeof s === "string");
  }
  if (
    typeof commissionBps === "object" &&
    commissionBps !== null &&
    !Array.isArray(commissionBps)
  ) {
    for (const [symbol, bps] of Object.entries(commissionBps)) {
      if (typeof bps === "number" && Number.isFinite(bps)) out.commissionBps[symbol] = bps;
    }
  }
  return out;
}

function load(): InstrumentPrefs {
  try {
    return parseInstrumentPrefs(localStorage.getItem(INSTRUMENT_PREFS_KEY));
  } catch {
    return { favourites: [], commissionBps: {} };
  }
}

let prefs: InstrumentPrefs = load();
const listeners = new Set<() => void>();

function replace(next: InstrumentPrefs): void {
  prefs = next;
  try {
    localStorage.setItem(INSTRUMENT_PREFS_KEY, JSON.stringify(next));
  } catch {
    // The change holds in memory for this page.
  }
  for (const l of [...listeners]) l();
}

export function getInstrumentPrefs(): InstrumentPrefs {
  return prefs;
}

/** Unpins a pinned symbol, else pins it at the end. */
export function toggleInstrumentFavourite(symbol: string): void {
  const favourites = prefs.favourites.includes(symbol)
    ? prefs.favourites.filter((s) => s !== symbol)
    : [...prefs.favourites, symbol];
  replace({ ...prefs, favourites });
}

/** Nothing, or a number that is not finite, removes the override; 0 is an override too. */
export function setInstrumentCommission(symbol: string, bps: number | null | undefined): void {
  const commissionBps = { ...prefs.commissionBps };
  if (typeof bps === "number" && Number.isFinite(bps)) commissionBps[symbol] = bps;
  else delete commissionBps[symbol];
  replace({ ...prefs, commissionBps });
}

export function subscribeInstrumentPrefs(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
