// The journal road of the venues without an account stream: their closed trades arrive with every
// 3 s position poll, again and again while the venue keeps listing them, from every panel that
// polls the coin. One poster per window remembers each trade it was given for the window's life,
// so a trade is posted once however many polls and panels report it and however often a panel is
// re-opened. A post that failed for want of an answer (no connection, a 5xx) is tried again on its
// own timer, 3 s after the first failure and twice as long after each further one, up to 5 min. A
// 401 is a session that ran out, not a refusal of the row: the trade waits for the next session and
// is posted as soon as one starts. Any other 4xx is the service refusing the row itself, which
// asking again will not change: it is logged once and the trade is left alone.

import { ApiError, subscribeApiSession } from "../../services/api";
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
  /** Rows refused for want of a session, by extId, to post when the next one starts. */
  private readonly awaitingSession = new Map<string, string>();
  private unsubscribeSession: (() => void) | null = null;

  constructor(
    private readonly send: ServiceRequest,
    private readonly warn: (message: string) => void = (m) => console.warn(m),
    private readonly onSession: (listener: () => void) => () => void = subscribeApiSession,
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
    this.unsubscribeSession?.();
    this.unsubscribeSession = null;
  }

  private attempt(body: string, extId: string, nextDelayMs: number): void {
    this.send("/trades", { method: "POST", body }).catch((failure: unknown) => {
      if (failure instanceof ApiError && failure.status === 401) {
        this.warn(`[journal] closed trade ${extId} waits for the next session: ${failure.message}`);
        this.awaitingSession.set(extId, body);
        this.unsubscribeSession ??= this.onSession(() => this.sessionStarted());
        return;
      }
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

  private sessionStarted(): void {
    const waiting = [...this.awaitingSession];
    this.awaitingSession.clear();
    this.unsubscribeSession?.();
    this.unsubscribeSession = null;
    for (const [extId, body] of waiting) this.attempt(body, extId, RETRY_FIRST_MS);
  }
}

let windowPoster: VenueJournalPoster | null = null;

/** The window's poster, on the window's service client. */
export function postVenueClosedTrade(row: VenueJournalRow): void {
  windowPoster ??= new VenueJournalPoster(serviceRequest);
  windowPoster.post(row);
}
