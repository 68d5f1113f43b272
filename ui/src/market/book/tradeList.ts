// The prints of one symbol as the ladder reads them: a bounded list plus a running count, so that
// every reader keeps its own cursor (the count it has seen) and takes only what came after it.

export interface RawTrade {
  price: number;
  qty: number;
  /** True for a sell print: the buyer was the resting side. */
  isBuyerMaker: boolean;
  /** Exchange time, ms. */
  ts: number;
}

const KEEP = 4000;

export class TradeList {
  private items: RawTrade[] = [];
  /** Prints ever appended; a reader's cursor is a value of this. */
  count = 0;

  push(trade: RawTrade): void {
    this.items.push(trade);
    this.count++;
    if (this.items.length > KEEP * 1.5) this.items = this.items.slice(-KEEP);
  }

  /** Prints stamped at or after `fromTs`, oldest first. */
  recent(fromTs: number): RawTrade[] {
    let i = this.items.length;
    while (i > 0 && (this.items[i - 1] as RawTrade).ts >= fromTs) i--;
    return this.items.slice(i);
  }

  /** Prints appended after `cursor`; those already dropped from the list are lost to a reader
   *  that fell that far behind. */
  since(cursor: number): RawTrade[] {
    const n = Math.min(this.count - cursor, this.items.length);
    return n > 0 ? this.items.slice(this.items.length - n) : [];
  }
}
