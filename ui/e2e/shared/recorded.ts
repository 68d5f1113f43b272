// The recorded Binance USD-M frames of ../shared/data/recorded/ as the ladder sees them: the
// book events a feed would emit for one coin (its REST snapshot, then each depth update after it),
// and the bookTicker oracle (update id → best bid and ask) to check a rebuilt book against.

import { existsSync, readFileSync } from "node:fs";

/** HT_RECORDED_DIR, else the repository's sibling shared/data/recorded (as the native build
 *  finds it), else the machine's shared copy. */
function recordedDir(): string {
  const env = process.env.HT_RECORDED_DIR;
  if (env) return env.endsWith("/") ? env : `${env}/`;
  const sibling = new URL("../../../../shared/data/recorded/", import.meta.url).pathname;
  return existsSync(sibling) ? sibling : "/work/shared/data/recorded/";
}

export const RECORDED_DIR = recordedDir();

type Level = [number, number];

export interface BookEvent {
  event: "bookSnapshot" | "bookDelta";
  payload: { symbol: string; venue: string; bids: Level[]; asks: Level[]; seq: number; ts: number };
}

export interface Ticker {
  bid: number;
  ask: number;
}

const levels = (list: [string, string][]): Level[] => list.map(([p, q]) => [Number(p), Number(q)]);

/** Each line: "<time>: <json>" after the header line. */
function frames(file: string): unknown[] {
  return readFileSync(RECORDED_DIR + file, "utf8")
    .split("\n")
    .slice(1)
    .filter((l) => /^\d/.test(l))
    .map((l) => JSON.parse(l.slice(l.indexOf(": ") + 2)) as unknown);
}

/** The snapshot and the depth updates after it, as bookSnapshot and bookDelta payloads. */
export function recordedBookEvents(symbol: string): BookEvent[] {
  const rest = readFileSync(RECORDED_DIR + "BINANCE_FUTURES.http.0.0", "utf8")
    .split("\n")
    .find((l) => l.includes(`symbol=${symbol}&`));
  if (!rest) throw new Error(`no recorded snapshot of ${symbol}`);
  const snap = JSON.parse(rest.slice(rest.indexOf(": ") + 2)) as {
    lastUpdateId: number;
    E: number;
    bids: [string, string][];
    asks: [string, string][];
  };
  const out: BookEvent[] = [
    {
      event: "bookSnapshot",
      payload: {
        symbol,
        venue: "binance",
        bids: levels(snap.bids).reverse(),
        asks: levels(snap.asks),
        seq: snap.lastUpdateId,
        ts: snap.E,
      },
    },
  ];
  const stream = `${symbol.toLowerCase()}@depth@100ms`;
  for (const f of frames("BINANCE_FUTURES.ws.1.0") as {
    stream: string;
    data: Record<string, unknown>;
  }[]) {
    if (f.stream !== stream) continue;
    const d = f.data as { u: number; E: number; b: [string, string][]; a: [string, string][] };
    if (d.u < snap.lastUpdateId) continue;
    out.push({
      event: "bookDelta",
      payload: {
        symbol,
        venue: "binance",
        bids: levels(d.b),
        asks: levels(d.a),
        seq: d.u,
        ts: d.E,
      },
    });
  }
  return out;
}

/** Update id → best bid and ask of the coin's recorded bookTicker frames. */
export function recordedTickers(symbol: string): Map<number, Ticker> {
  const stream = `${symbol.toLowerCase()}@bookTicker`;
  const out = new Map<number, Ticker>();
  for (const f of frames("BINANCE_FUTURES.ws.1.0") as {
    stream: string;
    data: Record<string, string | number>;
  }[]) {
    if (f.stream !== stream) continue;
    out.set(Number(f.data.u), { bid: Number(f.data.b), ask: Number(f.data.a) });
  }
  return out;
}

export interface RecordedTrade {
  /** The aggregate trade id. */
  id: number;
  price: number;
  /** Price and quantity as the exchange wrote them. */
  priceText: string;
  qtyText: string;
  qty: number;
  isBuyerMaker: boolean;
  /** Exchange trade time, ms. */
  ts: number;
}

/** The coin's recorded trade prints in stream order. */
export function recordedTrades(symbol: string): RecordedTrade[] {
  const stream = `${symbol.toLowerCase()}@aggTrade`;
  const out: RecordedTrade[] = [];
  for (const f of frames("BINANCE_FUTURES.ws.1.0") as {
    stream: string;
    data: { a: number; p: string; q: string; m: boolean; T: number };
  }[]) {
    if (f.stream !== stream) continue;
    const d = f.data;
    out.push({
      id: d.a,
      price: Number(d.p),
      priceText: d.p,
      qty: Number(d.q),
      qtyText: d.q,
      isBuyerMaker: d.m,
      ts: d.T,
    });
  }
  return out;
}
