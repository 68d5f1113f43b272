// Whether the service holds the account key of a venue, for the features that hand a position to
// the service. Read lazily, at most once a minute; a failed read keeps the last answer, so a
// passing network error never makes the terminal manage a position the service manages.

import { isAccountKey, listKeys } from "./serviceKeys";

export const TTL_MS = 60_000;

let venues: ReadonlySet<string> = new Set();
// When the last successful read started; null when none did or the answer was declared stale.
let readAt: number | null = null;
let reading = false;

function refresh(now: number): void {
  if (reading || (readAt !== null && now - readAt < TTL_MS)) return;
  reading = true;
  listKeys()
    .then((keys) => {
      venues = new Set(keys.filter(isAccountKey).map((k) => k.exchange.toLowerCase()));
      readAt = now;
    })
    .catch(() => undefined)
    .finally(() => {
      reading = false;
    });
}

/** True when the last read found an account key of `venue` on the service; false while nothing
 *  is known yet. Starts a background read when the answer is older than a minute. */
export function isServerManaged(venue: string, now: number = Date.now()): boolean {
  refresh(now);
  return venues.has(venue.toLowerCase());
}

/** Makes the next check read again (after a key was put or deleted). */
export function invalidateServerKeyStatus(): void {
  readAt = null;
}

/** Back to the state of a fresh window (tests). */
export function resetServerKeyStatus(): void {
  venues = new Set();
  readAt = null;
  reading = false;
}
