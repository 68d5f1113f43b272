// The journal chart's numbers: the interval and the candle window of a trade, the venue's kline
// rows as columns, the kline cache, the merging of bars past the body budget and the price texts.

export interface Candle {
  timestamp: number;
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number;
  turnover: number;
  takerVol: number;
  ts_ms: number;
}

export type Columns = [
  Float64Array,
  Float64Array,
  Float64Array,
  Float64Array,
  Float64Array,
  Float64Array,
  Float64Array,
];

export const TF_MS: Record<string, number> = {
  "1m": 60_000,
  "3m": 180_000,
  "5m": 300_000,
  "15m": 900_000,
  "30m": 1_800_000,
  "1h": 3_600_000,
  "4h": 14_400_000,
  "1d": 86_400_000,
};
export const INTERVAL_BUTTONS = ["1m", "3m", "5m", "15m", "1h", "4h", "1d"] as const;
export const intervalMs = (tf: string) => TF_MS[tf] ?? 300_000;

const HOUR = 3_600_000;
const DAY = 24 * HOUR;
export const MAX_KLINES = 1000;

/** The trade's duration: at least a minute; an open position counts one hour. */
export const tradeDuration = (openTime: number, closeTime: number | null) =>
  Math.max(60_000, (closeTime ?? openTime + HOUR) - openTime);

export function autoInterval(openTime: number, closeTime: number | null): string {
  const d = tradeDuration(openTime, closeTime);
  if (d < HOUR) return "1m";
  if (d < 4 * HOUR) return "5m";
  if (d < DAY) return "15m";
  if (d < 7 * DAY) return "1h";
  return "4h";
}

/** The candles to ask for: the trade with a margin each side. */
export function candleWindow(
  openTime: number,
  closeTime: number | null,
  tf: string,
  now: number,
): { start: number; end: number; limit: number } {
  const step = intervalMs(tf);
  const d = tradeDuration(openTime, closeTime);
  const pad = Math.max(120 * step, 2.5 * d);
  const start = Math.floor(openTime - pad);
  const end = Math.ceil((closeTime ?? now) + pad);
  return { start, end, limit: Math.min(MAX_KLINES, Math.ceil((end - start) / step) + 5) };
}

/** The view first shown: the trade with a wider margin. */
export function initialRange(
  openTime: number,
  closeTime: number | null,
  tf: string,
  now: number,
): [number, number] {
  const d = tradeDuration(openTime, closeTime);
  const pad = Math.max(2 * d, 30 * intervalMs(tf));
  return [(openTime - pad) / 1000, ((closeTime ?? now) + pad) / 1000];
}

const num = (v: unknown) => {
  const n = typeof v === "string" ? Number(v) : v;
  return typeof n === "number" && Number.isFinite(n) ? n : 0;
};

export function parseBinanceRestCandle(row: readonly unknown[]): Candle {
  const ts = num(row[0]);
  return {
    timestamp: ts / 1000,
    open: num(row[1]),
    high: num(row[2]),
    low: num(row[3]),
    close: num(row[4]),
    volume: num(row[5]),
    turnover: num(row[7]),
    takerVol: num(row[9]),
    ts_ms: ts,
  };
}

export function candlesToColumns(candles: readonly Candle[]): Columns {
  const col = (pick: (c: Candle) => number) => Float64Array.from(candles, pick);
  return [
    col((c) => c.timestamp),
    col((c) => c.open),
    col((c) => c.high),
    col((c) => c.low),
    col((c) => c.close),
    col((c) => c.volume),
    col((c) => c.takerVol),
  ];
}

const cache = new Map<string, Candle[]>();

/** The candles of a window, from the page's cache or the venue; null when the venue has fewer
 *  than two or none to give. */
export async function loadCandles(
  fapiBase: string,
  symbol: string,
  tf: string,
  win: { start: number; end: number; limit: number },
  fetchImpl: typeof fetch = fetch,
): Promise<Candle[] | null> {
  const key = `${symbol}|${tf}|${Math.floor(win.start / intervalMs(tf))}|${win.limit}`;
  const kept = cache.get(key);
  if (kept) return kept;
  try {
    const q = new URLSearchParams({
      symbol,
      interval: tf,
      startTime: String(win.start),
      endTime: String(win.end),
      limit: String(win.limit),
    });
    const response = await fetchImpl(`${fapiBase}/fapi/v1/klines?${q.toString()}`);
    if (!response.ok) return null;
    const rows: unknown = await response.json();
    if (!Array.isArray(rows) || rows.length < 2) return null;
    const candles = rows.filter(Array.isArray).map((r) => parseBinanceRestCandle(r as unknown[]));
    cache.set(key, candles);
    return candles;
  } catch {
    return null;
  }
}

export function priceDecimals(v: number): number {
  if (v === 0 || !Number.isFinite(v)) return 2;
  const a = Math.abs(v);
  if (a >= 1000) return 2;
  if (a >= 1) return 4;
  return Math.min(10, Math.max(4, Math.ceil(-Math.log10(a)) + 4));
}

/** The price with its decimals, trailing zeros dropped but two kept. */
export function fmtPrice(v: number): string {
  if (!Number.isFinite(v)) return "—";
  const text = v.toFixed(priceDecimals(v));
  const [whole, frac = ""] = text.split(".");
  let f = frac.replace(/0+$/, "");
  if (f.length < 2) f = f.padEnd(2, "0");
  return `${whole}.${f}`;
}

export function stepDecimals(step: number): number {
  if (step === 0 || !Number.isFinite(step)) return 2;
  for (let d = 0; d <= 9; d++) {
    const v = step * 10 ** d;
    if (Math.abs(v - Math.round(v)) <= 1e-6 * Math.max(1, Math.abs(v))) return d;
  }
  return 10;
}

/** The price axis labels, all with the decimals of the distance between two of them. */
export function priceAxisValues(splits: readonly number[]): string[] {
  if (splits.length === 0) return [];
  const gap =
    splits.length > 1
      ? Math.abs((splits[1] as number) - (splits[0] as number))
      : Math.abs(splits[0] as number) / 10;
  const d = stepDecimals(gap);
  return splits.map((s) => s.toFixed(d));
}

/** Bars merged in buckets of `size` from `from` to `to` (indices, inclusive): first open, last
 *  close, highest high, lowest low, summed volume, at the middle bar's time. */
export function mergeBars(
  c: Columns,
  from: number,
  to: number,
  size: number,
): { t: number[]; o: number[]; h: number[]; l: number[]; cl: number[]; v: number[] } {
  const out = {
    t: [] as number[],
    o: [] as number[],
    h: [] as number[],
    l: [] as number[],
    cl: [] as number[],
    v: [] as number[],
  };
  const [ts, o, h, l, cl, v] = c;
  // Buckets are aligned on the index so that panning does not reshuffle them.
  for (let s = Math.floor(from / size) * size; s <= to; s += size) {
    const e = Math.min(s + size - 1, ts.length - 1);
    if (e < 0 || s >= ts.length) break;
    let hi = -Infinity;
    let lo = Infinity;
    let vol = 0;
    for (let i = s; i <= e; i++) {
      hi = Math.max(hi, h[i] as number);
      lo = Math.min(lo, l[i] as number);
      vol += v[i] as number;
    }
    out.t.push(ts[Math.floor((s + e) / 2)] as number);
    out.o.push(o[s] as number);
    out.cl.push(cl[e] as number);
    out.h.push(hi);
    out.l.push(lo);
    out.v.push(vol);
  }
  return out;
}

const pad2 = (n: number) => String(n).padStart(2, "0");

/** The time axis's labels in 24-hour time, as every other chart of the terminal writes them:
 *  "HH:mm", and the date ("MM/DD") at midnight. */
export function timeAxisValues(splits: readonly number[]): string[] {
  return splits.map((t) => {
    const d = new Date(t * 1000);
    return d.getHours() === 0 && d.getMinutes() === 0
      ? `${pad2(d.getMonth() + 1)}/${pad2(d.getDate())}`
      : `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
  });
}
