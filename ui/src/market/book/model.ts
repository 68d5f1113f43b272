// The page's copy of one symbol's book. It does no work on read and holds no feed logic: the
// symbol's feed applies book messages to it, and canvases read it inside their frame loops.

export type PriceLevel = [price: number, qty: number];

/** The payload of bookSnapshot and bookDelta. */
export interface BookMsg {
  symbol: string;
  /** Absent means binance. */
  venue?: string;
  bids: PriceLevel[];
  asks: PriceLevel[];
  seq?: number;
  ts?: number;
  emitTs?: number;
}

export interface Level {
  price: number;
  qty: number;
}

export class LadderModel {
  readonly bids = new Map<number, number>();
  readonly asks = new Map<number, number>();
  lastTradePrice: number | null = null;
  lastSeq: number | null = null;
  lastEventTs: number | null = null;
  /** Local receive time minus the exchange's event time; signed and never clamped, so a local
   *  clock behind the exchange shows as negative and readers can add the skew first. */
  lastLatencyMs: number | null = null;

  constructor(private readonly now: () => number = Date.now) {}

  applySnapshot(msg: BookMsg): void {
    this.bids.clear();
    this.asks.clear();
    for (const [p, q] of msg.bids) this.bids.set(p, q);
    for (const [p, q] of msg.asks) this.asks.set(p, q);
    this.stamp(msg);
  }

  applyDelta(msg: BookMsg): void {
    for (const [p, q] of msg.bids) {
      if (q === 0) this.bids.delete(p);
      else this.bids.set(p, q);
    }
    for (const [p, q] of msg.asks) {
      if (q === 0) this.asks.delete(p);
      else this.asks.set(p, q);
    }
    this.stamp(msg);
  }

  /** Callers pass the whole print; the book keeps only its price. */
  addTrade(price: number): void {
    this.lastTradePrice = price;
  }

  bestBid(): number | null {
    let best: number | null = null;
    for (const p of this.bids.keys()) if (best === null || p > best) best = p;
    return best;
  }

  bestAsk(): number | null {
    let best: number | null = null;
    for (const p of this.asks.keys()) if (best === null || p < best) best = p;
    return best;
  }

  private stamp(msg: BookMsg): void {
    if (typeof msg.seq === "number") this.lastSeq = msg.seq;
    if (typeof msg.ts === "number") {
      this.lastEventTs = msg.ts;
      this.lastLatencyMs = this.now() - msg.ts;
    }
  }
}

/** The row a price's size is summed into: the floor bucket, with a nudge so that a price that is
 *  an exact multiple of the step but prints a hair below it stays in its own row. */
export function bucketIndex(price: number, step: number): number {
  return Math.floor((price + 1e-9) / step);
}

export function round8(v: number): number {
  return Math.round(v * 1e8) / 1e8;
}

/** Raw levels summed into rows of `tick × multiplier`, highest price first; only levels inside
 *  the inclusive band [lo, hi] when one is given. */
export function groupLevels(
  levels: Iterable<readonly [number, number]>,
  tick: number,
  multiplier: number,
  band?: readonly [number, number],
): Level[] {
  const step = tick * Math.max(1, Math.round(multiplier));
  const sums = new Map<number, number>();
  for (const [price, qty] of levels) {
    if (band && (price < band[0] || price > band[1])) continue;
    const b = bucketIndex(price, step);
    sums.set(b, (sums.get(b) ?? 0) + qty);
  }
  const out: Level[] = [];
  for (const [b, qty] of sums) out.push({ price: round8(b * step), qty });
  out.sort((a, b) => b.price - a.price);
  return out;
}
