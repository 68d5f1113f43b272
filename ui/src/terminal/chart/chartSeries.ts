// The candle array of the one symbol and interval a chart shows, and the sequence that fills it:
// memory, disk cache, the first network load, retries of a sparse answer, background deep
// history, periodic refreshes, or for seconds intervals a poll of the seconds store; and the fold
// of live prints into the forming bar. Plain TypeScript: the panel reads `candles` in its frame
// loop and renders only the few flags.

import {
  HISTORY_PAGE,
  HISTORY_TARGET,
  aggregateCandles,
  customBaseInterval,
  customMinutes,
  intervalSeconds,
  isCustomInterval,
  type Candle,
} from "../../market/candles/klines";
import { spliceCandles, applySymbolTrade } from "./history";
import { fetchKlinesFast } from "./klinesFast";
import { noteChartInterval, readCachedKlines } from "./klinePreload";
import { foldPrints } from "./liveFold";
import {
  getSecondsCandles,
  isSecondsInterval,
  secondsIntervalSec,
} from "../../market/candles/secondsCandles";

export const REQUEST_BARS = 500;
const CUSTOM_MAX_BARS = 3000;
/** An answer under 60% of the request is retried... */
const SPARSE_BARS = 300;
const SPARSE_RETRY_MS = 4000;
/** ...at most this often per run. */
const SPARSE_RETRIES = 8;
const SECONDS_POLL_MS = 1000;
const REFRESH_CHECK_MS = 8000;
const REFRESH_AFTER_MS = 45_000;
const STALE_BARS = 3;
/** How deep a reveal pages back: a trade further back than this many bars of the interval on
 *  view is out of the chart's reach (at one minute, about three weeks). */
export const REVEAL_MAX_BARS = 30_000;

/** How a reveal ended: the bars reach back far enough, the span lies beyond what the interval
 *  pages back to (or the venue has nothing that old), or a switch or a failed load ended it. */
export type Reveal = "reached" | "beyond" | "stopped";

/** What a run of a native interval needs to page older bars in. */
interface Paging {
  fetchInterval: string;
  keep: (next: readonly Candle[]) => void;
}

export interface SeriesSources {
  readCache: (symbol: string, interval: string, limit: number) => Promise<Candle[]>;
  fetchFast: (
    symbol: string,
    interval: string,
    limit: number,
    endTime?: number,
  ) => Promise<Candle[]>;
  secondsCandles: (symbol: string, bucketSec: number) => Candle[];
}

const DEFAULT_SOURCES: SeriesSources = {
  readCache: readCachedKlines,
  fetchFast: fetchKlinesFast,
  secondsCandles: getSecondsCandles,
};

/** Candle arrays by symbol, candle venue and interval, for the life of the page, so returning to
 *  a chart repaints at once. */
const memory = new Map<string, readonly Candle[]>();

export function clearCandleMemory(): void {
  memory.clear();
}

export interface SeriesFlags {
  loading: boolean;
  hasData: boolean;
  loadError: string | null;
}

export class ChartSeries {
  candles: readonly Candle[] = [];
  /** True after every switch until the first repaint that fits the view. */
  pendingFit = false;
  /** A print came through the event stream: the host's last-trade props are not folded. */
  live = false;
  flags: SeriesFlags = { loading: false, hasData: false, loadError: null };
  symbol = "";
  venue = "binance";
  interval = "1m";
  /** Seconds per bar of the interval on view. */
  barSec = 60;

  private run = 0;
  /** Settles once the run's first network load answered or failed. */
  private loaded: Promise<void> = Promise.resolve();
  private settleLoaded: () => void = () => {};
  /** Null for seconds and custom intervals, whose bars are not paged. */
  private paging: Paging | null = null;
  private timers: ReturnType<typeof setTimeout>[] = [];
  private intervals: ReturnType<typeof setInterval>[] = [];

  constructor(
    private readonly onFlags: (flags: SeriesFlags) => void = () => {},
    private readonly sources: SeriesSources = DEFAULT_SOURCES,
  ) {}

  private setFlags(patch: Partial<SeriesFlags>): void {
    const next = { ...this.flags, ...patch };
    if (
      next.loading === this.flags.loading &&
      next.hasData === this.flags.hasData &&
      next.loadError === this.flags.loadError
    ) {
      return;
    }
    this.flags = next;
    this.onFlags(next);
  }

  /** Stops every timer of the current run; a stopped run writes nothing. */
  stop(): void {
    this.run++;
    this.settleLoaded();
    for (const t of this.timers.splice(0)) clearTimeout(t);
    for (const t of this.intervals.splice(0)) clearInterval(t);
  }

  /** Starts the load of a symbol, interval and candle venue, cancelling the previous run. */
  start(symbol: string, interval: string, venue: string): void {
    this.stop();
    const run = this.run;
    const alive = () => run === this.run;
    this.symbol = symbol;
    this.interval = interval;
    this.venue = venue;
    this.live = false;
    this.barSec = intervalSeconds(interval);
    this.candles = [];
    this.pendingFit = true;
    this.paging = null;
    this.setFlags({ loadError: null, hasData: false, loading: true });
    let loadedNow: () => void = () => {};
    this.loaded = new Promise((resolve) => (loadedNow = resolve));
    this.settleLoaded = loadedNow;

    const key = `${symbol}|${venue}|${interval}`;
    const remembered = memory.get(key);
    if (remembered !== undefined && remembered.length > 0) {
      this.candles = remembered;
      this.setFlags({ hasData: true });
    }

    if (isSecondsInterval(interval)) {
      const bucket = secondsIntervalSec(interval);
      const poll = () => {
        const bars = this.sources.secondsCandles(symbol, bucket);
        if (bars.length === 0) return;
        if (this.candles.length === 0) this.pendingFit = true;
        this.candles = bars;
        this.setFlags({ hasData: true, loading: false });
      };
      poll();
      this.intervals.push(setInterval(poll, SECONDS_POLL_MS));
      loadedNow();
      return;
    }

    const custom = isCustomInterval(interval);
    const minutes = custom ? customMinutes(interval) : 0;
    const fetchInterval = custom ? customBaseInterval(minutes) : interval;
    const limit = custom
      ? Math.min(
          CUSTOM_MAX_BARS,
          REQUEST_BARS * Math.ceil(minutes / (intervalSeconds(fetchInterval) / 60)),
        )
      : REQUEST_BARS;
    const barSec = this.barSec;
    const shape = (bars: readonly Candle[]) => (custom ? aggregateCandles(bars, barSec) : bars);
    noteChartInterval(fetchInterval);

    let diskLast: number | null = null;
    let diskBars = 0;
    let retries = 0;
    let lastLoadAt = 0;
    let first = true;
    let backfilled = false;
    // A refresh never overlaps a load still out (a slow first answer behind a stale disk paint).
    let inFlight = false;

    const keep = (next: readonly Candle[]) => {
      this.candles = next;
      memory.set(key, next);
    };
    if (!custom) this.paging = { fetchInterval, keep };

    const backfill = async () => {
      for (let page = 0; page < Math.ceil(HISTORY_TARGET / HISTORY_PAGE); page++) {
        const oldest = this.candles[0];
        if (oldest === undefined || this.candles.length >= HISTORY_TARGET) return;
        let older: Candle[];
        try {
          older = await this.sources.fetchFast(
            symbol,
            fetchInterval,
            HISTORY_PAGE,
            oldest.time * 1000 - 1,
          );
        } catch {
          return;
        }
        if (!alive() || older.length === 0) return;
        const before = this.candles.length;
        const joined = spliceCandles(older, this.candles);
        if (joined.length <= before) return;
        keep(joined);
      }
    };

    const load = async () => {
      lastLoadAt = Date.now();
      let bars: Candle[];
      inFlight = true;
      try {
        bars = await this.sources.fetchFast(symbol, fetchInterval, limit);
      } catch (e) {
        inFlight = false;
        if (!alive()) return;
        console.warn("[chart] candle load failed:", e);
        if (first) this.setFlags({ loadError: String(e), loading: false });
        first = false;
        loadedNow();
        return;
      }
      inFlight = false;
      if (!alive()) return;
      const wasFirst = first;
      first = false;
      this.setFlags({ loading: false });
      if (bars.length > 0) {
        const shaped = shape(bars);
        keep(spliceCandles(this.candles, shaped, barSec));
        this.setFlags({ hasData: true });
        const lastTime = shaped[shaped.length - 1]!.time;
        // A recent disk paint keeps its view, unless it was itself sparse (a few bars cached by
        // a short read elsewhere): its fit showed only those bars, which the load has outgrown.
        const diskFresh =
          diskLast !== null &&
          Math.abs(lastTime - diskLast) <= 2 * barSec &&
          (diskBars >= SPARSE_BARS || this.candles.length <= diskBars);
        if (wasFirst && !diskFresh) this.pendingFit = true;
        if (!custom && !backfilled) {
          backfilled = true;
          void backfill();
        }
      }
      if (bars.length < SPARSE_BARS && retries < SPARSE_RETRIES) {
        retries++;
        this.timers.push(setTimeout(() => void load(), SPARSE_RETRY_MS));
      }
      if (wasFirst) loadedNow();
    };

    const begin = async () => {
      if (remembered === undefined || remembered.length === 0) {
        const disk = await this.sources.readCache(symbol, fetchInterval, limit);
        if (alive() && this.candles.length === 0 && disk.length > 0) {
          const shaped = shape(disk);
          this.candles = shaped;
          diskLast = shaped[shaped.length - 1]!.time;
          diskBars = shaped.length;
          this.pendingFit = true;
          this.setFlags({ hasData: true });
        }
      }
      if (!alive()) return;
      await load();
    };
    void begin();

    this.intervals.push(
      setInterval(() => {
        const newest = this.candles[this.candles.length - 1];
        const nowSec = Date.now() / 1000;
        const stale = newest !== undefined && nowSec - newest.time > STALE_BARS * barSec;
        if (inFlight) return;
        if (Date.now() - lastLoadAt >= REFRESH_AFTER_MS || stale) void load();
      }, REFRESH_CHECK_MS),
    );
  }

  /** Pages older bars in, once the run's first load is in, until the first bar opens at or
   *  before `fromSec`; never past REVEAL_MAX_BARS bars in all. */
  async reveal(fromSec: number): Promise<Reveal> {
    const run = this.run;
    const paging = this.paging;
    await this.loaded;
    const alive = () => run === this.run;
    for (;;) {
      if (!alive()) return "stopped";
      const oldest = this.candles[0];
      if (oldest === undefined) return "stopped";
      if (oldest.time <= fromSec) return "reached";
      if (paging === null || this.candles.length >= REVEAL_MAX_BARS) return "beyond";
      let older: Candle[];
      try {
        older = await this.sources.fetchFast(
          this.symbol,
          paging.fetchInterval,
          HISTORY_PAGE,
          oldest.time * 1000 - 1,
        );
      } catch {
        return "stopped";
      }
      if (!alive()) return "stopped";
      // The venue has nothing older. (The background history may have paged the same bars in
      // meanwhile: then the loop goes on from the oldest bar now held.)
      if (older.length === 0 || older[0]!.time >= oldest.time) return "beyond";
      paging.keep(spliceCandles(older, this.candles));
    }
  }

  /** A `tapeTrade` batch; ignored for seconds intervals and before history has loaded. */
  foldBatch(batch: unknown): void {
    if (isSecondsInterval(this.interval) || this.candles.length === 0) return;
    const { candles, matched } = foldPrints(
      this.candles,
      batch,
      this.symbol,
      this.venue,
      this.barSec,
    );
    if (matched) this.live = true;
    this.candles = candles;
  }

  /** The host's last print, folded only while no print came through the event stream. */
  foldHostPrint(tradeSymbol: string, price: number, timeSec: number, qty = 0): void {
    if (this.live || isSecondsInterval(this.interval) || this.candles.length === 0) return;
    this.candles = applySymbolTrade(
      this.candles,
      this.symbol,
      tradeSymbol,
      this.barSec,
      price,
      timeSec,
      qty,
    );
  }
}
