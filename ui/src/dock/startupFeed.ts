// The main window's first book, asked for as the page starts: the venue's snapshot of the active
// coin is on its way while the window checks the lock, reads the session, pulls the settings and
// renders, instead of after all that. The dock's session of the coin joins the same feed entry
// when it mounts and takes the book as it stands, so the core counts one subscription of the
// window. The hold goes back as soon as the dock's session holds its coin (at the venue it
// settled on, which the coins' listings may have changed meanwhile), or after STARTUP_HOLD_MS in
// a window whose dock never mounts (left locked or signed out). Only public market data is asked
// for: nothing here reaches an account or an order.

import {
  acquireBookFeed,
  bookFeedFor,
  releaseBookFeed,
  type BookFeed,
} from "../market/book/bookFeed";
import { feedVenueKey } from "../prefs/marketPref";
import { readSymbolState } from "../terminal/layout/symbolState";

export const STARTUP_HOLD_MS = 30_000;

let held: BookFeed | null = null;

/** Holds the feed of the coin the main window's dock will show, at the venue it will show it. */
export function holdStartupFeed(): void {
  const { state } = readSymbolState(null);
  // A dock with no coin open subscribes nothing.
  if (state.tabs.length === 0) return;
  held = bookFeedFor(state.symbol, feedVenueKey(state.symbol));
  acquireBookFeed(held);
  setTimeout(releaseStartupFeed, STARTUP_HOLD_MS);
}

/** Gives the start-up hold back, once; the dock calls it once its session holds the coin. */
export function releaseStartupFeed(): void {
  if (held === null) return;
  releaseBookFeed(held);
  held = null;
}
