// The exchange a coin's ladder, tape and chart stream from: a viewing choice only. The coin's base
// listing, which fixes its price scale and the meaning of every saved level, drawing and alert,
// never changes; only picks that differ from it are stored.

import {
  baseListingsText,
  isVenue,
  subscribeVenueMap,
  venueOfSymbol,
  venuesOfSymbol,
  type Venue,
} from "../shared/venues";

export const SYMBOL_VENUE_KEY = "ht.symbolVenue.v1";

/** Held only when storage refused a write: the picks then last for this page. */
let unsaved: Record<string, Venue> | null = null;
const listeners = new Set<() => void>();

function readPicks(): Record<string, Venue> {
  if (unsaved !== null) return { ...unsaved };
  const out: Record<string, Venue> = {};
  try {
    const raw: unknown = JSON.parse(localStorage.getItem(SYMBOL_VENUE_KEY) ?? "null");
    if (typeof raw === "object" && raw !== null && !Array.isArray(raw)) {
      for (const [symbol, venue] of Object.entries(raw)) if (isVenue(venue)) out[symbol] = venue;
    }
  } catch {
    // A malformed value reads as no picks.
  }
  return out;
}

/** The stored pick while the coin is still listed there; otherwise the base listing. Read from
 *  storage on every call, so a pick made in another window is seen at once. */
export function feedVenueFor(symbol: string): Venue {
  const pick = readPicks()[symbol];
  if (pick !== undefined && venuesOfSymbol(symbol).includes(pick)) return pick;
  return venueOfSymbol(symbol);
}

export function setFeedVenue(symbol: string, venue: Venue): void {
  const picks = readPicks();
  if (venue === venueOfSymbol(symbol)) delete picks[symbol];
  else picks[symbol] = venue;
  try {
    localStorage.setItem(SYMBOL_VENUE_KEY, JSON.stringify(picks));
    unsaved = null;
  } catch {
    unsaved = picks;
  }
  for (const l of [...listeners]) l();
}

/** Where every stored pick streams from now, and where every coin off Binance streams without
 *  one, as one comparable text. */
function resolvedPicks(): string {
  const out: Record<string, Venue> = {};
  for (const symbol of Object.keys(readPicks())) out[symbol] = feedVenueFor(symbol);
  return `${JSON.stringify(out)}|${baseListingsText()}`;
}

/** Runs on every pick change of any coin made in this window, and when newly arrived listings
 *  move a coin to the exchange picked for it or to another base listing: a stored pick holds only
 *  once its exchange is known to list the coin, and a coin Binance does not list streams from its
 *  own venue once the map names it, so a panel opened before then follows as soon as it is.
 *  Listings that move no coin wake nobody, so a window never restarts its feeds for them. */
export function subscribeFeedVenue(listener: () => void): () => void {
  let seen = resolvedPicks();
  const onPick = () => {
    seen = resolvedPicks();
    listener();
  };
  listeners.add(onPick);
  const offMap = subscribeVenueMap(() => {
    const now = resolvedPicks();
    if (now === seen) return;
    seen = now;
    listener();
  });
  return () => {
    listeners.delete(onPick);
    offMap();
  };
}
