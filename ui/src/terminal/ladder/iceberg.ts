// Icebergs: a level that keeps absorbing far more executed volume than it ever shows. A level
// that leaves the book starts over, since what it absorbed before proves nothing any more.

interface TrackedLevel {
  cumExecutedUsd: number;
  lastVisibleUsd: number;
}

export class IcebergTracker {
  private readonly levels = new Map<number, TrackedLevel>();

  sampleBook(levels: readonly { price: number; usd: number }[]): void {
    const seen = new Set<number>();
    for (const l of levels) {
      seen.add(l.price);
      const tracked = this.levels.get(l.price);
      if (tracked === undefined) {
        this.levels.set(l.price, { cumExecutedUsd: 0, lastVisibleUsd: l.usd });
      } else {
        tracked.lastVisibleUsd = l.usd;
      }
    }
    for (const price of [...this.levels.keys()]) {
      if (!seen.has(price)) this.levels.delete(price);
    }
  }

  addExecuted(price: number, usd: number): void {
    const tracked = this.levels.get(price);
    if (tracked !== undefined) tracked.cumExecutedUsd += usd;
  }

  /** Prices whose executed total is at least k × their visible size and at least minExecutedUsd. */
  candidates(k: number, minExecutedUsd = 0): number[] {
    const out: number[] = [];
    for (const [price, l] of this.levels) {
      if (
        l.lastVisibleUsd > 0 &&
        l.cumExecutedUsd >= k * l.lastVisibleUsd &&
        l.cumExecutedUsd >= minExecutedUsd
      ) {
        out.push(price);
      }
    }
    return out;
  }

  reset(): void {
    this.levels.clear();
  }
}
