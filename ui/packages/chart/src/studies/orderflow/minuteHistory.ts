// Per-minute history from the service for one venue and symbol, loaded as the chart needs it:
// the last six hours first, then twelve-hour chunks backward while the view reaches left (down to
// the eight days the service keeps), and every minute the newest minutes again. `touch` is cheap
// enough to call on every paint; loads are plain requests (never the session-aware client, so a
// chart overlay can never sign the trader out) and their answers are outside input: a malformed
// minute or row is skipped alone.

import { chartAdapter } from "../../adapter";

const HOUR = 3600;
const FIRST_SPAN = 6 * HOUR;
const CHUNK = 12 * HOUR;
const KEPT = 8 * 24 * HOUR;
const POLL_MS = 60_000;
const RETRY_MS = 30_000;
/** The newest minute may have been written again since the last poll. */
const OVERLAP = 120;

export interface MinuteHistoryEnv {
  /** Wall clock, ms. */
  now: () => number;
  /** The service's origin. */
  base: () => string;
  /** The answer's body, or undefined for a failed request or an unreadable answer. */
  getJson: (url: string) => Promise<unknown>;
}

interface Entry<M> {
  minutes: Map<number, M>;
  sorted: M[] | null;
  from: number;
  to: number;
  loading: boolean;
  /** ms of the last poll of the newest minutes. */
  polledAt: number;
  /** ms of the last failure, 0 = none. */
  failed: number;
}

async function plainJson(url: string): Promise<unknown> {
  try {
    const response = await fetch(url);
    return response.ok ? await response.json() : undefined;
  } catch {
    return undefined;
  }
}

export const defaultHistoryEnv: MinuteHistoryEnv = {
  now: () => Date.now(),
  base: () => chartAdapter().apiBase?.() ?? "",
  getJson: plainJson,
};

/** The venue whose history goes with this symbol's candles; history of another exchange must
 *  never mix with them. */
export function historyVenue(symbol: string): string {
  try {
    return chartAdapter().venueKey?.(symbol) ?? "binance";
  } catch {
    return "binance";
  }
}

export class MinuteHistory<M extends { t: number }> {
  private readonly entries = new Map<string, Entry<M>>();
  private readonly listeners = new Set<() => void>();
  private rev = 0;
  private readonly inFlight = new Set<Promise<void>>();

  constructor(
    private readonly route: string,
    private readonly parse: (raw: unknown) => M | null,
    private readonly env: MinuteHistoryEnv = defaultHistoryEnv,
  ) {}

  get version(): number {
    return this.rev;
  }

  /** Starts whatever load the entry needs for a view reaching back to `needFrom` (s) and answers
   *  the version of all entries. */
  touch(venue: string, symbol: string, needFrom: number): number {
    const key = `${venue}:${symbol}`;
    const nowMs = this.env.now();
    const now = Math.floor(nowMs / 1000);
    let e = this.entries.get(key);
    if (e === undefined) {
      e = {
        minutes: new Map(),
        sorted: null,
        from: now,
        to: now - FIRST_SPAN,
        loading: false,
        polledAt: 0,
        failed: 0,
      };
      this.entries.set(key, e);
    }
    if (e.loading || (e.failed > 0 && nowMs - e.failed < RETRY_MS)) return this.rev;
    if (e.to < e.from) {
      e.polledAt = nowMs;
      this.load(e, venue, symbol, now - FIRST_SPAN, now);
    } else if (needFrom < e.from - 60 && e.from > now - KEPT) {
      const from = Math.max(now - KEPT, e.from - CHUNK, needFrom - HOUR);
      this.load(e, venue, symbol, from, e.from - 1);
    } else if (nowMs - e.polledAt > POLL_MS) {
      e.polledAt = nowMs;
      this.load(e, venue, symbol, e.to - OVERLAP, now);
    }
    return this.rev;
  }

  minute(venue: string, symbol: string, t: number): M | undefined {
    return this.entries.get(`${venue}:${symbol}`)?.minutes.get(t);
  }

  /** The entry's minutes in time order. */
  minutes(venue: string, symbol: string): readonly M[] {
    const e = this.entries.get(`${venue}:${symbol}`);
    if (e === undefined) return [];
    e.sorted ??= [...e.minutes.values()].sort((a, b) => a.t - b.t);
    return e.sorted;
  }

  /** Resolves once every load started so far has answered. */
  async idle(): Promise<void> {
    while (this.inFlight.size > 0) await Promise.all([...this.inFlight]);
  }

  onChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private load(e: Entry<M>, venue: string, symbol: string, from: number, to: number): void {
    e.loading = true;
    const q = `venue=${encodeURIComponent(venue)}&from=${from}&to=${to}`;
    const url = `${this.env.base()}${this.route}${encodeURIComponent(symbol)}?${q}`;
    const done = this.env.getJson(url).then((body) => {
      e.loading = false;
      const list = (body as { minutes?: unknown } | null | undefined)?.minutes;
      if (!Array.isArray(list)) {
        e.failed = this.env.now();
        return;
      }
      e.failed = 0;
      for (const raw of list) {
        const m = this.parse(raw);
        if (m !== null) e.minutes.set(m.t, m);
      }
      e.sorted = null;
      e.from = Math.min(e.from, from);
      e.to = Math.max(e.to, to);
      this.rev++;
      for (const l of [...this.listeners]) l();
    });
    this.inFlight.add(done);
    void done.finally(() => this.inFlight.delete(done));
  }
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** Rows of `width` finite numbers each; a malformed row is dropped, the rest kept. */
export function finiteRows(raw: unknown, width: number): number[][] {
  if (!Array.isArray(raw)) return [];
  const out: number[][] = [];
  for (const r of raw) {
    if (Array.isArray(r) && r.length >= width && r.slice(0, width).every(finite)) {
      out.push(r.slice(0, width) as number[]);
    }
  }
  return out;
}

export function isFiniteNumber(v: unknown): v is number {
  return finite(v);
}
