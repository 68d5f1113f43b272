// 24-hour tickers from Binance's public USD-M REST. The whole-market call is heavy: callers
// refresh it no more often than every 30 seconds.

import { BINANCE_FUTURES_REST } from "./origins";

export interface Ticker24h {
  symbol: string;
  last: number;
  changePct: number;
  quoteVolume: number;
  high: number;
  low: number;
}

interface TickerRow {
  symbol?: unknown;
  lastPrice?: unknown;
  priceChangePercent?: unknown;
  quoteVolume?: unknown;
  highPrice?: unknown;
  lowPrice?: unknown;
}

function toTicker(row: TickerRow): Ticker24h {
  return {
    symbol: String(row.symbol ?? ""),
    last: Number(row.lastPrice),
    changePct: Number(row.priceChangePercent),
    quoteVolume: Number(row.quoteVolume),
    high: Number(row.highPrice),
    low: Number(row.lowPrice),
  };
}

export async function fetchTickers24h(): Promise<Map<string, Ticker24h>> {
  const response = await fetch(`${BINANCE_FUTURES_REST}/fapi/v1/ticker/24hr`);
  if (!response.ok) throw new Error(`ticker/24hr ${response.status}`);
  const rows: unknown = await response.json();
  const out = new Map<string, Ticker24h>();
  for (const row of Array.isArray(rows) ? (rows as TickerRow[]) : []) {
    const t = toTicker(row);
    if (t.symbol.endsWith("USDT")) out.set(t.symbol, t);
  }
  return out;
}

/** One symbol's ticker, or null on a non-success status. */
export async function fetchTicker24h(symbol: string): Promise<Ticker24h | null> {
  const response = await fetch(
    `${BINANCE_FUTURES_REST}/fapi/v1/ticker/24hr?symbol=${encodeURIComponent(symbol)}`,
  );
  if (!response.ok) return null;
  return toTicker((await response.json()) as TickerRow);
}
