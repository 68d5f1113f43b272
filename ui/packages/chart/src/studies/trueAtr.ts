// The true ATR: a daily ATR over normal days only, so one news spike or one dead holiday does not
// move the stop a trader sizes from it. It also says how much of that ATR today has already
// travelled and the widest stop and nearest target the ATR implies.

import { chartAdapter } from "../adapter";

/** The stop is a fifth of the ATR, the target three stops. */
export const SL_FRACTION = 0.2;
export const TP_MULTIPLE = 3;

/** One daily bar, oldest first; the last of a list is the forming day. */
export interface TrueAtrDay {
  t: number;
  h: number;
  l: number;
  c: number;
}

export interface TrueAtrResult {
  atr: number;
  /** Times of the days averaged, newest first. */
  usedTs: number[];
  /** Times of the days left out as spikes or dead days, newest first. */
  anomalyTs: number[];
  medianRange: number;
  traveledToday: number;
  traveledPct: number;
  slDist: number;
  tpDist: number;
  todayClose: number;
}

const MIN_DAYS = 6;
const MIN_CLOSED_RANGES = 5;
const MEDIAN_DAYS = 10;
const USED_DAYS = 5;
const SPIKE = 1.5;
const DEAD = 0.5;

const validRange = (r: number) => Number.isFinite(r) && r > 0;

/** The median, the mean of the two middle values for an even count. */
function median(values: readonly number[]): number {
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 === 1 ? s[m]! : (s[m - 1]! + s[m]!) / 2;
}

export function computeTrueAtr(days: readonly TrueAtrDay[]): TrueAtrResult | null {
  if (days.length < MIN_DAYS) return null;
  const today = days[days.length - 1]!;
  const closed = days.slice(0, -1);
  const ranges = closed.map((d) => d.h - d.l);
  const valid = ranges.filter(validRange);
  if (valid.length < MIN_CLOSED_RANGES) return null;
  const med = median(valid.slice(-MEDIAN_DAYS));
  if (!(med > 0)) return null;

  const usedTs: number[] = [];
  const anomalyTs: number[] = [];
  let sum = 0;
  for (let i = closed.length - 1; i >= 0 && usedTs.length < USED_DAYS; i--) {
    const r = ranges[i]!;
    if (!validRange(r)) continue;
    if (r > SPIKE * med || r < DEAD * med) {
      anomalyTs.push(closed[i]!.t);
      continue;
    }
    usedTs.push(closed[i]!.t);
    sum += r;
  }
  if (usedTs.length === 0) return null;
  const atr = sum / usedTs.length;
  const traveledToday = Math.max(0, today.h - today.l);
  return {
    atr,
    usedTs,
    anomalyTs,
    medianRange: med,
    traveledToday,
    traveledPct: traveledToday / atr,
    slDist: atr * SL_FRACTION,
    tpDist: atr * SL_FRACTION * TP_MULTIPLE,
    todayClose: today.c,
  };
}

const FRESH_MS = 60_000;
const DAILY_BARS = 30;

/** Per-symbol results younger than a minute, and one request per symbol at a time. A failure is
 *  remembered as null for the same minute, so an offline venue is not asked on every paint. */
export class TrueAtrCache {
  private readonly results = new Map<string, { at: number; value: TrueAtrResult | null }>();
  private readonly pending = new Map<string, Promise<TrueAtrResult | null>>();

  constructor(
    private readonly load: (symbol: string) => Promise<TrueAtrDay[]>,
    private readonly now: () => number = Date.now,
  ) {}

  fetch(symbol: string, force = false): Promise<TrueAtrResult | null> {
    const kept = this.results.get(symbol);
    if (!force && kept !== undefined && this.now() - kept.at < FRESH_MS) {
      return Promise.resolve(kept.value);
    }
    const running = this.pending.get(symbol);
    if (running !== undefined) return running;
    const request = this.load(symbol)
      .then(computeTrueAtr, () => null)
      .then((value) => {
        this.results.set(symbol, { at: this.now(), value });
        this.pending.delete(symbol);
        return value;
      });
    this.pending.set(symbol, request);
    return request;
  }
}

const shared = new TrueAtrCache(async (symbol) => {
  const bars = await chartAdapter().klines(symbol, "1d", DAILY_BARS);
  return bars.map((b) => ({ t: b.time, h: b.high, l: b.low, c: b.close }));
});

/** The true ATR of a symbol's daily candles, shared by the HUD and the order ticket. */
export function fetchTrueAtr(symbol: string, force = false): Promise<TrueAtrResult | null> {
  return shared.fetch(symbol, force);
}
