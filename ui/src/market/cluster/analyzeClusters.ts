// The reading aids of one footprint column: diagonal imbalances (a row's buying against the
// selling one step above, a row's selling against the buying one step below), runs of them,
// the rows of largest and smallest delta, and one-sided ("unfinished") rows.

export interface ClusterCell {
  price: number;
  buy: number;
  sell: number;
}

export interface AnalyzeOpts {
  /** 3 means 300 %. */
  imbalanceRatio: number;
  stackN: number;
  unfinishedMinVol: number;
}

export interface ClusterFlags {
  buyImbalance: Set<number>;
  sellImbalance: Set<number>;
  stacked: Set<number>;
  unfinished: Set<number>;
  maxDeltaPrice: number | null;
  minDeltaPrice: number | null;
}

const round8 = (v: number): number => Math.round(v * 1e8) / 1e8;

function emptyFlags(): ClusterFlags {
  return {
    buyImbalance: new Set(),
    sellImbalance: new Set(),
    stacked: new Set(),
    unfinished: new Set(),
    maxDeltaPrice: null,
    minDeltaPrice: null,
  };
}

export function analyzeClusters(
  cells: readonly ClusterCell[],
  step: number,
  opts: AnalyzeOpts,
): ClusterFlags {
  const flags = emptyFlags();
  if (cells.length === 0 || !(step > 0)) return flags;
  const sorted = [...cells].sort((a, b) => a.price - b.price);
  const byPrice = new Map<number, ClusterCell>();
  for (const c of sorted) byPrice.set(round8(c.price), c);

  let maxDelta = -Infinity;
  let minDelta = Infinity;
  const minVol = opts.unfinishedMinVol;
  for (const c of sorted) {
    const p = round8(c.price);
    const delta = c.buy - c.sell;
    if (delta > maxDelta) {
      maxDelta = delta;
      flags.maxDeltaPrice = p;
    }
    if (delta < minDelta) {
      minDelta = delta;
      flags.minDeltaPrice = p;
    }
    const total = c.buy + c.sell;
    if (total >= minVol && total > 0 && (c.buy === 0 || c.sell === 0)) flags.unfinished.add(p);
    const above = byPrice.get(round8(p + step));
    if (above && c.buy >= minVol && c.buy >= opts.imbalanceRatio * above.sell) {
      flags.buyImbalance.add(p);
    }
    const below = byPrice.get(round8(p - step));
    if (below && c.sell >= minVol && c.sell >= opts.imbalanceRatio * below.buy) {
      flags.sellImbalance.add(p);
    }
  }
  markStacked(flags.buyImbalance, step, opts.stackN, flags.stacked);
  markStacked(flags.sellImbalance, step, opts.stackN, flags.stacked);
  return flags;
}

/** Every price of a run of at least n imbalances one step apart joins `into`. */
function markStacked(prices: Set<number>, step: number, n: number, into: Set<number>): void {
  const sorted = [...prices].sort((a, b) => a - b);
  let run: number[] = [];
  const close = () => {
    if (run.length >= n) for (const p of run) into.add(p);
    run = [];
  };
  for (const p of sorted) {
    const prev = run[run.length - 1];
    if (prev !== undefined && Math.abs(p - prev - step) >= step * 0.01) close();
    run.push(p);
  }
  close();
}
