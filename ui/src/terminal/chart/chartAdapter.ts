// The terminal's host adapter of the chart package: loading this module installs it. The chart
// panel imports it before any study paints.

import { setChartAdapter, type DerivPoint } from "@halvern/chart";
import { theme } from "@halvern/tokens";
import { playEvent } from "../../services/soundPlayback";
import { feedVenueKey } from "../../prefs/marketPref";
import { API_ORIGIN, BINANCE_FUTURES_REST } from "../../shared/origins";
import { secondaryFrameMs } from "../../shared/perf";
import { fetchFundingOnce } from "../../market/funding";
import { getBigTrades } from "./bigTrades";
import { fetchKlines } from "../../market/candles/klines";
import { fetchKlinesFast } from "./klinesFast";

/** A plain request: never the service client, so a 401 on a public market route can never end
 *  the session. A status outside 2xx or a transport failure is no answer. */
async function getJson(url: string): Promise<unknown> {
  try {
    const response = await fetch(url);
    return response.ok ? await response.json() : undefined;
  } catch {
    return undefined;
  }
}

const num = (v: unknown): number => Number(v);

function servicePoints(body: unknown): unknown[] {
  const points = (body as { points?: unknown } | undefined)?.points;
  return Array.isArray(points) ? points : [];
}

/** Open interest for a Binance period, only through our service (which keeps the venue's history
 *  and answers from it while the venue is unreachable); empty when the service has none. */
async function openInterest(symbol: string, period: string): Promise<DerivPoint[]> {
  const s = encodeURIComponent(symbol);
  const p = encodeURIComponent(period);
  const service = servicePoints(
    await getJson(`${API_ORIGIN}/market/oi-history/${s}?period=${p}&limit=500`),
  ) as { t?: unknown; oi?: unknown; usd?: unknown }[];
  return service.map((x) => ({ t: Math.floor(num(x.t) / 1000), a: num(x.oi), b: num(x.usd) }));
}

/** Settled funding through our service, with the current unsettled rate as the last point. */
async function funding(symbol: string): Promise<DerivPoint[]> {
  const current = fetchFundingOnce(symbol).catch(() => null);
  const s = encodeURIComponent(symbol);
  const points: DerivPoint[] = (
    servicePoints(await getJson(`${API_ORIGIN}/market/funding-history/${s}?limit=500`)) as {
      t?: unknown;
      rate?: unknown;
    }[]
  ).map((x) => ({ t: Math.floor(num(x.t) / 1000), a: num(x.rate), b: 0 }));
  const now = await current;
  const last = points[points.length - 1];
  // The unsettled rate applies from the last settlement on.
  if (now !== null && last !== undefined) points.push({ t: last.t + 1, a: now.rate, b: 0 });
  return points;
}

async function dailyBars(symbol: string, limit: number): Promise<DerivPoint[]> {
  if (typeof window !== "undefined" && window.__htIpc !== undefined) {
    const bars = await fetchKlinesFast(symbol, "1d", limit);
    return bars.map((c) => ({ t: c.time, a: c.high, b: c.low, c: c.close }));
  }
  // A plain browser page used for development has no core: ask the venue.
  const body = await getJson(
    `${BINANCE_FUTURES_REST}/fapi/v1/klines?symbol=${encodeURIComponent(symbol)}&interval=1d&limit=${limit}`,
  );
  if (!Array.isArray(body)) return [];
  return (body as unknown[][]).map((r) => ({
    t: Math.floor(num(r[0]) / 1000),
    a: num(r[2]),
    b: num(r[3]),
    c: num(r[4]),
  }));
}

setChartAdapter({
  colors: () => theme as unknown as Readonly<Record<string, string>>,
  apiBase: () => API_ORIGIN,
  venueKey: (symbol) => feedVenueKey(symbol),
  signalSound: () => playEvent("priceLevelCrossed"),
  klines: (symbol, interval, limit) => fetchKlines(symbol, interval, limit),
  secondaryFrameMs,
  dailyBars,
  openInterest,
  funding,
  bigTrades: getBigTrades,
});
