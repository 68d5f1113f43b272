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
    setLevels(this.bids, msg.bids);
    setLevels(this.asks, msg.asks);
    this.stamp(msg);
  }

  applyDelta(msg: BookMsg): void {
    changeLevels(this.bids, msg.bids);
    changeLevels(this.asks, msg.asks);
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

// Every book message of every coin passes through these loops, so they index the levels: taking
// each level apart with a destructuring for-of costs the engine about as much as the map's own
// work.

function setLevels(side: Map<number, number>, levels: readonly PriceLevel[]): void {
  for (let i = 0; i < levels.length; i++) {
    const level = levels[i] as PriceLevel;
    side.set(level[0], level[1]);
  }
}

/** A size of 0 removes the price. */
function changeLevels(side: Map<number, number>, levels: readonly PriceLevel[]): void {
  for (let i = 0; i < levels.length; i++) {
    const level = levels[i] as PriceLevel;
    const qty = level[1];
    if (qty === 0) side.delete(level[0]);
    else side.set(level[0], qty);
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
