// One live book per coin and venue for the panels of a window: the first user subscribes through
// the core and listens to its book and trade events, the last one to leave unsubscribes. Ladders,
// tapes, charts and the trading sessions behind them all hold the coin through here, so a window
// holds one core subscription per coin and venue however many panels show it; a panel that joins
// reads the entry's book as it stands, where a subscription of its own would have had the core
// send the book and footprint again to every window. Events reach every window, so each entry
// keeps only those of its own coin and venue. The model and the prints are read by canvases
// inside their frame loops, and the model by the coin's trading sessions when they size and price
// orders; only the entry's error is React state.

import { useEffect, useState, useSyncExternalStore } from "react";
import { invoke, listen } from "../../shared/ipc";
import { feedEventMatchesKey } from "../../prefs/marketPref";
import { ClusterModel } from "../cluster/clusterModel";
import { applyClusterUpdate } from "../cluster/clusterUpdate";
import { recordFeedHop } from "../feedHealth/feedHealth";
import { holdFeed, type FeedHold } from "./feedHold";
import { LadderModel, type BookMsg, type PriceLevel } from "./model";
import { TradeList } from "./tradeList";

export interface BookFeed {
  readonly symbol: string;
  readonly venue: string;
  readonly model: LadderModel;
  readonly trades: TradeList;
  /** The coin's 60 s footprint buckets, for the ladder's footprint column. */
  readonly clusters: ClusterModel;
  /** The core's refusal of the subscription, or null. */
  error(): string | null;
  subscribe(listener: () => void): () => void;
}

interface Entry extends BookFeed {
  users: number;
  start(clusterBinSize: number | null): void;
  stop(): void;
}

const entries = new Map<string, Entry>();

const isLevel = (l: unknown): l is PriceLevel =>
  Array.isArray(l) && typeof l[0] === "number" && typeof l[1] === "number";

/** The payload's own list when every level is well formed: every listener of the event reads the
 *  same parsed payload and none writes to it, so a copy per listener would only feed the
 *  collector. A list with a bad level is copied without it. */
function levels(v: unknown): PriceLevel[] | null {
  if (!Array.isArray(v)) return null;
  for (let i = 0; i < v.length; i++) {
    if (!isLevel(v[i])) return v.filter(isLevel).map((l) => [l[0], l[1]]);
  }
  return v as PriceLevel[];
}

/** A book payload of this coin and venue, or null for anything else. */
export function bookMsg(payload: unknown, symbol: string, venue: string): BookMsg | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (!feedEventMatchesKey(p, symbol, venue)) return null;
  const bids = levels(p.bids);
  const asks = levels(p.asks);
  if (bids === null || asks === null) return null;
  const msg: BookMsg = { symbol, bids, asks };
  if (typeof p.seq === "number") msg.seq = p.seq;
  if (typeof p.ts === "number") msg.ts = p.ts;
  return msg;
}

/** The hops of a book event that carries the core's send time, into the window's latency budget.
 *  Recorded here, where each event of a coin is taken once however many panels show it. */
function recordHop(payload: unknown, msg: BookMsg): void {
  const emitTs = (payload as { emitTs?: unknown }).emitTs;
  if (typeof msg.ts === "number" && typeof emitTs === "number") {
    recordFeedHop(msg.ts, emitTs, Date.now());
  }
}

function create(symbol: string, venue: string): Entry {
  const model = new LadderModel();
  const trades = new TradeList();
  const clusters = new ClusterModel();
  const listeners = new Set<() => void>();
  let error: string | null = null;
  let offs: (() => void)[] = [];
  let hold: FeedHold | null = null;
  const setError = (e: string | null) => {
    error = e;
    for (const l of [...listeners]) l();
  };
  return {
    symbol,
    venue,
    model,
    trades,
    clusters,
    users: 0,
    error: () => error,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    start(clusterBinSize) {
      offs = [
        listen<unknown>("bookSnapshot", (p) => {
          const msg = bookMsg(p, symbol, venue);
          if (msg === null) return;
          recordHop(p, msg);
          model.applySnapshot(msg);
        }),
        listen<unknown>("bookDelta", (p) => {
          const msg = bookMsg(p, symbol, venue);
          if (msg === null) return;
          recordHop(p, msg);
          model.applyDelta(msg);
        }),
        listen<unknown>("clusterUpdate", (p) => {
          applyClusterUpdate(p, symbol, venue, clusters, null);
        }),
        listen<unknown>("tapeTrade", (p) => {
          if (!Array.isArray(p)) return;
          for (const raw of p as unknown[]) {
            if (typeof raw !== "object" || raw === null) continue;
            const t = raw as Record<string, unknown>;
            if (!feedEventMatchesKey(t, symbol, venue)) continue;
            if (typeof t.price !== "number" || typeof t.qty !== "number") continue;
            const sell = t.isBuyerMaker === true;
            trades.push({
              price: t.price,
              qty: t.qty,
              isBuyerMaker: sell,
              ts: typeof t.ts === "number" ? t.ts : 0,
            });
            model.addTrade(t.price);
          }
        }),
      ];
      // Listening first: the core's catch-up snapshot follows the subscription.
      hold = holdFeed(invoke, symbol, venue, setError, clusterBinSize);
    },
    stop() {
      for (const off of offs) off();
      offs = [];
      hold?.release();
      hold = null;
    },
  };
}

const keyOf = (symbol: string, venue: string) => `${symbol}|${venue}`;

/** The coin's feed entry, made on first ask; it receives data only while acquired. */
export function bookFeedFor(symbol: string, venue: string): BookFeed {
  const key = keyOf(symbol, venue);
  let entry = entries.get(key);
  if (!entry) {
    entry = create(symbol, venue);
    entries.set(key, entry);
  }
  return entry;
}

/** Holds the coin's feed. A footprint bin width goes with the subscription of the first user;
 *  a later user's width replaces the running one, as a subscription of its own would have. */
export function acquireBookFeed(feed: BookFeed, clusterBinSize: number | null = null): void {
  const entry = feed as Entry;
  entries.set(keyOf(feed.symbol, feed.venue), entry);
  if (entry.users++ === 0) {
    entry.start(clusterBinSize);
    return;
  }
  if (clusterBinSize === null) return;
  const { symbol, venue } = feed;
  invoke("set_cluster_bin_size", { symbol, venue, binSize: clusterBinSize }).catch((e: unknown) =>
    console.warn("[feed] set_cluster_bin_size:", e),
  );
}

export function releaseBookFeed(feed: BookFeed): void {
  const entry = feed as Entry;
  if (entry.users === 0) return;
  if (--entry.users > 0) return;
  entry.stop();
  const key = keyOf(feed.symbol, feed.venue);
  if (entries.get(key) === entry) entries.delete(key);
}

/** The coin's live book while the component is mounted; another entry for another coin or venue. */
export function useBookFeed(
  symbol: string,
  venue: string,
): { feed: BookFeed; error: string | null } {
  const feed = bookFeedFor(symbol, venue);
  useEffect(() => {
    acquireBookFeed(feed);
    return () => releaseBookFeed(feed);
  }, [feed]);
  const error = useSyncExternalStore(feed.subscribe, feed.error);
  return { feed, error };
}

const TOP_REFRESH_MS = 250;

export interface BookTop {
  bid: number | null;
  ask: number | null;
  last: number | null;
}

/** The best quotes and the last print, re-read a few times a second for the panel's React parts
 *  (the canvas reads the model itself every frame). */
export function useBookTop(model: LadderModel): BookTop {
  const [top, setTop] = useState<BookTop>({ bid: null, ask: null, last: null });
  useEffect(() => {
    const read = () => {
      const next = { bid: model.bestBid(), ask: model.bestAsk(), last: model.lastTradePrice };
      setTop((old) =>
        old.bid === next.bid && old.ask === next.ask && old.last === next.last ? old : next,
      );
    };
    read();
    const timer = setInterval(read, TOP_REFRESH_MS);
    return () => clearInterval(timer);
  }, [model]);
  return top;
}
