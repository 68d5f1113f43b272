// What the window shows about the health of its market data: the newest feedHealth frame of any
// feed (one per page, whichever feed reported last), the traffic light with its reason, the
// clock-skew correction of every latency readout, and the budget of the last 20 book events'
// two hops (exchange → core, core → page).

import { tr } from "@halvern/ui";
import { listen } from "../../shared/ipc";

export interface FeedHealthRaw {
  symbol: string;
  venue: string;
  depth5s: number;
  trades5s: number;
  lastTradeAgeMs: number;
  resyncs: number;
  /** The exchange's clock minus the local clock. */
  skewMs: number;
}

export interface FeedHealth extends FeedHealthRaw {
  /** The page's clock when the frame arrived, ms. */
  receivedAt: number;
  /** The feed dropped its book and took a fresh one (a sequence gap, a checksum mismatch, a
   *  crossed book or a reconnect) since its previous frame. */
  resynced: boolean;
}

export type FeedStatus = "ok" | "degraded" | "down";

export interface FeedHop {
  exchangeToCoreMs: number;
  coreToPageMs: number;
}

const STALE_FRAME_MS = 14_000;
const QUIET_TRADES_MS = 20_000;
const SLOW_DEPTH = 5;
const LATENCY_LIMIT_MS = 2500;
const HOPS_KEPT = 20;

let current: FeedHealth | null = null;
/** The last resync count of each feed ("symbol@venue"). */
const resyncsByFeed = new Map<string, number>();
/** The newest skew each venue's feeds measured: a venue's clock says nothing of another's. */
const skewByVenue = new Map<string, number>();
let started = false;
const healthListeners = new Set<() => void>();

const num = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** A well-formed frame, or null: the counters feed status rules, so nothing half-read is kept. */
export function parseFeedHealth(payload: unknown): FeedHealthRaw | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Record<string, unknown>;
  const { depth5s, trades5s, lastTradeAgeMs, resyncs, skewMs } = p;
  if (typeof p.symbol !== "string") return null;
  if (!num(depth5s) || !num(trades5s) || !num(lastTradeAgeMs) || !num(resyncs) || !num(skewMs)) {
    return null;
  }
  const venue = typeof p.venue === "string" && p.venue !== "" ? p.venue : "binance";
  return { symbol: p.symbol, venue, depth5s, trades5s, lastTradeAgeMs, resyncs, skewMs };
}

/** Takes a frame as the page's current health; malformed frames are ignored. */
export function receiveFeedHealth(payload: unknown, now = Date.now()): void {
  const raw = parseFeedHealth(payload);
  if (!raw) return;
  const key = `${raw.symbol}@${raw.venue}`;
  const before = resyncsByFeed.get(key);
  resyncsByFeed.set(key, raw.resyncs);
  const resynced = before === undefined ? raw.resyncs > 0 : raw.resyncs > before;
  current = { ...raw, receivedAt: now, resynced };
  skewByVenue.set(raw.venue, raw.skewMs);
  for (const l of [...healthListeners]) l();
}

/** Listens to the core's feedHealth frames once per page. */
export function startFeedHealth(): void {
  if (started) return;
  started = true;
  listen("feedHealth", (p) => receiveFeedHealth(p));
}

export function getFeedHealth(): FeedHealth | null {
  return current;
}

export function subscribeFeedHealth(fn: () => void): () => void {
  healthListeners.add(fn);
  return () => healthListeners.delete(fn);
}

export function clockSkewMs(): number {
  return current?.skewMs ?? 0;
}

/** The exchange clock minus the local clock as the venue's feeds last measured it; 0 before any
 *  of them reported. */
export function clockSkewMsOf(venue: string): number {
  return skewByVenue.get(venue) ?? 0;
}

/** The traffic light; `rawLatencyMs` is the page clock minus an event time, not yet corrected
 *  for the exchange's clock skew. */
export function feedStatus(
  rawLatencyMs: number | null,
  now = Date.now(),
): { status: FeedStatus; reason: string } {
  const h = current;
  if (!h) return { status: "ok", reason: "" };
  if (now - h.receivedAt > STALE_FRAME_MS) {
    return { status: "down", reason: tr("feed not responding") };
  }
  if (h.depth5s === 0) return { status: "down", reason: tr("order book not updating") };
  // The core sent an empty book when it dropped the wrong one; until the next frame says the
  // feed ran clean, the light says why the ladder was emptied.
  if (h.resynced) return { status: "degraded", reason: tr("order book resynced") };
  if (h.lastTradeAgeMs > QUIET_TRADES_MS) {
    return {
      status: "degraded",
      reason: tr("no trades for {s}s", { s: Math.round(h.lastTradeAgeMs / 1000) }),
    };
  }
  if (h.depth5s < SLOW_DEPTH) {
    return { status: "degraded", reason: tr("order book updating slowly") };
  }
  if (rawLatencyMs !== null && rawLatencyMs + h.skewMs > LATENCY_LIMIT_MS) {
    return { status: "degraded", reason: `latency ${Math.round(rawLatencyMs + h.skewMs)} ms` };
  }
  return { status: "ok", reason: "" };
}

// ---- Latency budget ----

let hops: FeedHop[] = [];
const budgetListeners = new Set<() => void>();

function notifyBudget(): void {
  for (const l of [...budgetListeners]) l();
}

/** One book event's hops; stored as measured, negative ones included (the clocks differ). */
export function recordFeedHop(exchangeTs: number, emitTs: number, arrivalTs: number): void {
  if (!num(exchangeTs) || !num(emitTs) || !num(arrivalTs)) return;
  hops.push({ exchangeToCoreMs: emitTs - exchangeTs, coreToPageMs: arrivalTs - emitTs });
  if (hops.length > HOPS_KEPT) hops = hops.slice(-HOPS_KEPT);
  notifyBudget();
}

export function lastFeedHop(): FeedHop | null {
  return hops[hops.length - 1] ?? null;
}

export function meanFeedHop(): FeedHop | null {
  if (hops.length === 0) return null;
  let a = 0;
  let b = 0;
  for (const h of hops) {
    a += h.exchangeToCoreMs;
    b += h.coreToPageMs;
  }
  return { exchangeToCoreMs: a / hops.length, coreToPageMs: b / hops.length };
}

export function subscribeFeedLatencyBudget(fn: () => void): () => void {
  budgetListeners.add(fn);
  return () => budgetListeners.delete(fn);
}

export function resetFeedLatencyBudget(): void {
  hops = [];
  notifyBudget();
}
