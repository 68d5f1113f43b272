// Which coins have an automatic buy or sell bot working the tape: an open ladder reports the
// repeating-size print run it sees (its window of the tape only), and the maker's service reports
// what it sees over the whole market every 20 s. A service sighting outranks a ladder's.

import { systemClock, type Clock, type TimerId } from "../../shared/clock";
import { serviceRequest, type ServiceRequest } from "../../shared/serviceRequest";
import { isWireSymbol } from "../../shared/symbols";

export const LOCAL_TTL_MS = 300_000;
export const SERVER_POLL_MS = 20_000;

export interface BotSighting {
  symbol: string;
  side: "buy" | "sell";
  /** The near-constant notional of one print. */
  usd: number;
  /** Median gap between prints, ms. */
  gapMs: number;
  count: number;
  totalUsd: number;
  firstSeen: number;
  lastSeen: number;
  source: "local" | "server";
}

export interface BotSummary {
  count: number;
  usd: number;
  gapMs: number;
  side: "buy" | "sell";
}

export interface BotCoverage {
  /** A service answer has arrived at least once on this page. */
  serverBacked: boolean;
  localSymbols: number;
}

export interface BotRegistry {
  reportLocalBot(symbol: string, summary: BotSummary | null): void;
  applyServerBots(rows: readonly unknown[]): void;
  startServerBotFeed(): () => void;
  botFor(symbol: string): BotSighting | null;
  allBots(): BotSighting[];
  botCoverage(): BotCoverage;
  subscribeBots(listener: () => void): () => void;
}

const isFiniteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** One row of "/market/bots" as a server sighting, or null when it is malformed. */
function readServerRow(raw: unknown): BotSighting | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as Record<string, unknown>;
  if (!isWireSymbol(r.symbol) || (r.side !== "buy" && r.side !== "sell")) return null;
  const { usd, gapMs, count, firstSeen, lastSeen } = r;
  if (![usd, gapMs, count, firstSeen, lastSeen].every(isFiniteNumber)) return null;
  const n = count as number;
  const u = usd as number;
  return {
    symbol: r.symbol,
    side: r.side,
    usd: u,
    gapMs: gapMs as number,
    count: n,
    totalUsd: n * u,
    firstSeen: firstSeen as number,
    lastSeen: lastSeen as number,
    source: "server",
  };
}

export function createBotRegistry(
  clock: Clock = systemClock,
  request: ServiceRequest = serviceRequest,
): BotRegistry {
  const sightings = new Map<string, BotSighting>();
  const listeners = new Set<() => void>();
  let serverBacked = false;
  let feedRunning = false;

  const notify = () => {
    for (const listener of [...listeners]) listener();
  };
  const fresh = (s: BotSighting, now: number) =>
    s.source === "server" || now - s.lastSeen <= LOCAL_TTL_MS;

  const applyServerBots = (rows: readonly unknown[]) => {
    for (const [symbol, s] of sightings) if (s.source === "server") sightings.delete(symbol);
    for (const raw of rows) {
      const row = readServerRow(raw);
      if (row) sightings.set(row.symbol, row);
    }
    serverBacked = true;
    notify();
  };

  return {
    reportLocalBot(symbol, summary) {
      const held = sightings.get(symbol);
      // The service saw the whole tape; the ladder only its own window of it.
      if (held?.source === "server") return;
      if (summary === null) {
        if (held && sightings.delete(symbol)) notify();
        return;
      }
      const now = clock.now();
      sightings.set(symbol, {
        symbol,
        side: summary.side,
        usd: summary.usd,
        gapMs: summary.gapMs,
        count: summary.count,
        totalUsd: summary.count * summary.usd,
        firstSeen: held && fresh(held, now) ? held.firstSeen : now,
        lastSeen: now,
        source: "local",
      });
      notify();
    },

    applyServerBots,

    startServerBotFeed() {
      if (feedRunning) return () => {};
      feedRunning = true;
      let stopped = false;
      let sent = 0;
      let applied = 0;
      const poll = () => {
        const seq = ++sent;
        request("/market/bots").then(
          (reply) => {
            // An answer overtaken by a later one, or arriving after stop, changes nothing.
            if (stopped || seq < applied) return;
            const bots = (reply as { bots?: unknown } | null | undefined)?.bots;
            if (!Array.isArray(bots)) return;
            applied = seq;
            applyServerBots(bots);
          },
          // A failed poll keeps what is known; the local sightings go on working.
          () => {},
        );
      };
      poll();
      const timer: TimerId = clock.setInterval(poll, SERVER_POLL_MS);
      return () => {
        if (stopped) return;
        stopped = true;
        feedRunning = false;
        clock.clearInterval(timer);
      };
    },

    botFor(symbol) {
      const s = sightings.get(symbol);
      return s && fresh(s, clock.now()) ? s : null;
    },

    allBots() {
      const now = clock.now();
      return [...sightings.values()]
        .filter((s) => fresh(s, now))
        .sort((a, b) => b.totalUsd - a.totalUsd);
    },

    botCoverage() {
      const now = clock.now();
      let localSymbols = 0;
      for (const s of sightings.values()) if (s.source === "local" && fresh(s, now)) localSymbols++;
      return { serverBacked, localSymbols };
    },

    subscribeBots(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

const registry = createBotRegistry();

export const {
  reportLocalBot,
  applyServerBots,
  startServerBotFeed,
  botFor,
  allBots,
  botCoverage,
  subscribeBots,
} = registry;
