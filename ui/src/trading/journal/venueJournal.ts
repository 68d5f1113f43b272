// The journal road of the venues without an account stream: their closed trades arrive with every
// 3 s position poll, again and again while the venue keeps listing them, from every panel that
// polls the coin. One poster per window remembers each trade it was given for the window's life,
// so a trade is posted once however many polls and panels report it and however often a panel is
// re-opened. A post that failed for want of an answer (no connection, a 5xx) is tried again on its
// own timer, 3 s after the first failure and twice as long after each further one, up to 5 min; a
// 4xx is the service refusing the row itself, which asking again will not change: it is logged once
// and the trade is left alone.

import { ApiError } from "../../auth/api";
import { serviceRequest, type ServiceRequest } from "../../shared/serviceRequest";

/** The service's journal row of a venue's closed trade (`journalTrade`). */
export interface VenueJournalRow {
  extId: string;
  [field: string]: unknown;
}

export const RETRY_FIRST_MS = 3_000;
export const RETRY_MAX_MS = 300_000;

export class VenueJournalPoster {
  /** Every extId this window was given; a trade waiting for its retry is in it too. */
  private readonly known = new Set<string>();
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();

  constructor(
    private readonly send: ServiceRequest,
    private readonly warn: (message: string) => void = (m) => console.warn(m),
  ) {}

  /** Posts the row unless this window already has it in hand. */
  post(row: VenueJournalRow): void {
    if (row.extId === "" || this.known.has(row.extId)) return;
    this.known.add(row.extId);
    this.attempt(JSON.stringify(row), row.extId, RETRY_FIRST_MS);
  }

  /** Stops the retries still waiting (a window that closes; tests). */
  stop(): void {
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
  }

  private attempt(body: string, extId: string, nextDelayMs: number): void {
    this.send("/trades", { method: "POST", body }).catch((failure: unknown) => {
      if (failure instanceof ApiError && failure.status >= 400 && failure.status < 500) {
        this.warn(`[journal] the service refused closed trade ${extId}: ${failure.message}`);
        return;
      }
      const timer = setTimeout(() => {
        this.timers.delete(timer);
        this.attempt(body, extId, Math.min(nextDelayMs * 2, RETRY_MAX_MS));
      }, nextDelayMs);
      this.timers.add(timer);
    });
  }
}

let windowPoster: VenueJournalPoster | null = null;

/** The window's poster, on the window's service client. */
export function postVenueClosedTrade(row: VenueJournalRow): void {
  windowPoster ??= new VenueJournalPoster(serviceRequest);
  windowPoster.post(row);
}
