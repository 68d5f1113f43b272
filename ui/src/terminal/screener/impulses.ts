// Recent sharp price moves ("impulses") from the market scanner's stream, the latest per symbol.
// The stream is open exactly while someone listens. A developing move keeps its peak: within one
// episode (60 s from the move's first frame) a smaller reading is ignored, and only the episode's
// first frame plays the cue.

import { playEvent } from "../../services/soundPlayback";
import { systemClock, type Clock } from "../../shared/clock";
import { isWireSymbol } from "../../shared/symbols";
import { openScannerSocket } from "../radar/scannerSocket";

export const TTL_MS = 3_600_000;
export const EPISODE_MS = 60_000;

export interface Impulse {
  symbol: string;
  /** Signed move, percent. */
  changePct: number;
  ts: number;
  venue: string;
  price?: number;
}

export interface ImpulseStore {
  subscribeImpulses(listener: () => void): () => void;
  impulseFor(symbol: string): Impulse | null;
  allImpulses(): Impulse[];
}

const isFiniteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** One scanner message as an impulse, or null when it is not a well-formed impulse frame. A `ts`
 *  above 1e12 is milliseconds, below it seconds; without one the frame is timed `now`. */
export function readImpulse(message: unknown, now: number): Impulse | null {
  if (typeof message !== "object" || message === null) return null;
  const m = message as Record<string, unknown>;
  if (typeof m.type !== "string") return null;
  let venue: string;
  if (m.type === "impulse") venue = "binance";
  else if (m.type.startsWith("impulse_")) venue = m.type.slice("impulse_".length) || "binance";
  else return null;
  if (!/^[a-z0-9_]{1,20}$/.test(venue)) return null;
  if (!isWireSymbol(m.symbol)) return null;
  const changePct = m.change_pct ?? m.changePct;
  if (!isFiniteNumber(changePct)) return null;
  if (m.price !== undefined && m.price !== null && !(isFiniteNumber(m.price) && m.price > 0)) {
    return null;
  }
  const ts = isFiniteNumber(m.ts) ? (m.ts > 1e12 ? m.ts : m.ts * 1000) : now;
  const impulse: Impulse = { symbol: m.symbol, changePct, ts, venue };
  if (isFiniteNumber(m.price)) impulse.price = m.price;
  return impulse;
}

export interface ImpulseStoreOptions {
  clock?: Clock;
  url?: string;
  /** Plays the new-episode cue. */
  cue?: () => void;
}

export function createImpulseStore({
  clock = systemClock,
  url,
  cue = () => playEvent("impulseDetected"),
}: ImpulseStoreOptions = {}): ImpulseStore {
  const latest = new Map<string, Impulse>();
  const episodeStart = new Map<string, number>();
  const listeners = new Set<() => void>();
  let stopStream: (() => void) | null = null;

  const take = (message: unknown) => {
    const impulse = readImpulse(message, clock.now());
    if (!impulse) return;
    const held = latest.get(impulse.symbol);
    const start = episodeStart.get(impulse.symbol);
    const sameEpisode =
      held !== undefined && start !== undefined && impulse.ts - start < EPISODE_MS;
    if (sameEpisode && Math.abs(held.changePct) >= Math.abs(impulse.changePct)) return;
    latest.set(impulse.symbol, impulse);
    if (!sameEpisode) {
      episodeStart.set(impulse.symbol, impulse.ts);
      cue();
    }
    for (const listener of [...listeners]) listener();
  };

  const young = (i: Impulse) => clock.now() - i.ts < TTL_MS;

  return {
    subscribeImpulses(listener) {
      // Wrapped so that one listener subscribed twice counts twice.
      const entry = () => listener();
      listeners.add(entry);
      if (stopStream === null) stopStream = openScannerSocket(take, { url, clock });
      return () => {
        if (!listeners.delete(entry) || listeners.size > 0) return;
        stopStream?.();
        stopStream = null;
      };
    },

    impulseFor(symbol) {
      const i = latest.get(symbol);
      return i && young(i) ? i : null;
    },

    allImpulses() {
      return [...latest.values()]
        .filter(young)
        .sort((a, b) => Math.abs(b.changePct) - Math.abs(a.changePct));
    },
  };
}

export const { subscribeImpulses, impulseFor, allImpulses } = createImpulseStore();
