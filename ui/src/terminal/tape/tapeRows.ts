// The tape's rows from raw prints: the dollar filter, then either merging runs of one price and
// side (the default view) or grouping by time window, newest first; and the size class that
// decides how loudly a row is painted.

import type { RawTrade } from "../../market/book/tradeList";

export type TapeSide = "buy" | "sell";

export interface TapeRow {
  price: number;
  /** Summed quantity of the merged prints. */
  qty: number;
  /** Summed price × qty. */
  usd: number;
  side: TapeSide;
  /** The newest merged print's time, ms. */
  ts: number;
}

export type TapeMode = "price" | "time";

export type PrintSize = "normal" | "big" | "huge" | "massive";

const sideOf = (t: RawTrade): TapeSide => (t.isBuyerMaker ? "sell" : "buy");

/** Rows newest first. "price": consecutive prints of one price and side merge; "time": prints of
 *  one window (or, with no window, of one exact ts and price) and side merge at their
 *  dollar-weighted mean price. */
export function filterAndAggregate(
  prints: readonly RawTrade[],
  minUsd: number,
  aggWindowMs = 0,
  mode: TapeMode = "time",
): TapeRow[] {
  const kept = prints.filter((t) => t.price * t.qty >= minUsd);
  return mode === "price" ? mergeRuns(kept) : groupByTime(kept, aggWindowMs);
}

function mergeRuns(prints: readonly RawTrade[]): TapeRow[] {
  const rows: TapeRow[] = [];
  let last: TapeRow | undefined;
  for (const t of prints) {
    const side = sideOf(t);
    const usd = t.price * t.qty;
    if (last && last.side === side && last.price === t.price) {
      last.qty += t.qty;
      last.usd += usd;
      last.ts = Math.max(last.ts, t.ts);
    } else {
      last = { price: t.price, qty: t.qty, usd, side, ts: t.ts };
      rows.push(last);
    }
  }
  return rows.reverse();
}

interface Group {
  row: TapeRow;
  /** Σ price × usd, for the weighted mean price. */
  priceUsd: number;
  first: number;
  order: number;
}

function groupByTime(prints: readonly RawTrade[], windowMs: number): TapeRow[] {
  const groups = new Map<string, Group>();
  for (const t of prints) {
    const side = sideOf(t);
    const key =
      windowMs > 0 ? `${Math.floor(t.ts / windowMs)}|${side}` : `${t.ts}|${t.price}|${side}`;
    const usd = t.price * t.qty;
    const g = groups.get(key);
    if (g) {
      g.row.qty += t.qty;
      g.row.usd += usd;
      g.row.ts = Math.max(g.row.ts, t.ts);
      g.priceUsd += t.price * usd;
    } else {
      groups.set(key, {
        row: { price: t.price, qty: t.qty, usd, side, ts: t.ts },
        priceUsd: t.price * usd,
        first: t.price,
        order: groups.size,
      });
    }
  }
  const out = [...groups.values()];
  for (const g of out) g.row.price = g.row.usd === 0 ? g.first : g.priceUsd / g.row.usd;
  out.sort((a, b) => b.row.ts - a.row.ts || a.order - b.order);
  return out.map((g) => g.row);
}

/** The loudness of a print of `usd` dollars against the cutoffs t1 < t2 < t3. */
export function classifyPrintSize(usd: number, t1: number, t2: number, t3: number): PrintSize {
  if (usd >= t3) return "massive";
  if (usd >= t2) return "huge";
  if (usd >= t1) return "big";
  return "normal";
}
