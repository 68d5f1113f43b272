// A raw feed recording (one combined-stream message per line, as the core appends them while
// HT_RECORD_FEED is set) turned into replay steps: whole book pictures built from the depth diffs
// alone, and single trades. The recording holds no snapshot, so the book is the sum of the diffs
// seen so far; each diff carries absolute quantities per price, so the picture converges to the
// real book once the diffs have touched the visible depth.

import { selectInPlace } from "../ladder/density";

export type Level = [price: number, qty: number];

export interface ReplayBook {
  /** Both sides ordered by price ascending. */
  bids: Level[];
  asks: Level[];
}

export interface ReplayTrade {
  price: number;
  qty: number;
  side: "buy" | "sell";
  market?: boolean;
}

export interface ReplayFrame {
  /** Exchange time, ms. */
  ts: number;
  book?: ReplayBook;
  trade?: ReplayTrade;
}

export interface NdjsonToFramesOpts {
  /** The least exchange-time gap between two book steps, ms. */
  bookThrottleMs?: number;
  /** A book step keeps the 3 × depth largest levels of each side. */
  depth?: number;
}

/** A JSON number as it is, a JSON string read as a number; NaN for anything else. */
function numberOf(v: unknown): number {
  if (typeof v === "number") return v;
  if (typeof v === "string" && v.trim() !== "") return Number(v);
  return NaN;
}

/** A time member: its number when it is a finite number, else null. */
function timeOf(v: unknown): number | null {
  return typeof v === "number" && Number.isFinite(v) ? v : null;
}

function applyRows(book: Map<number, number>, rows: unknown): void {
  if (!Array.isArray(rows)) return;
  for (const row of rows) {
    if (!Array.isArray(row) || row.length < 2) continue;
    const price = numberOf(row[0]);
    if (!Number.isFinite(price)) continue;
    const qty = numberOf(row[1]);
    // A zero, a negative or an unreadable quantity all mean the level is gone.
    if (qty > 0) book.set(price, qty);
    else book.delete(price);
  }
}

/** The `keep` largest levels, ordered by price ascending. The diffs touch levels far from the
 *  price too, so the book can hold many more than are kept: they are selected by size, not
 *  sorted, and only the kept ones are ordered. */
function largestLevels(book: ReadonlyMap<number, number>, keep: number): Level[] {
  const levels: Level[] = [];
  if (book.size <= keep) {
    for (const [price, qty] of book) levels.push([price, qty]);
  } else {
    // Negated, the keep-th smallest is the keep-th largest size.
    const sizes = new Float64Array(book.size);
    let n = 0;
    for (const qty of book.values()) sizes[n++] = -qty;
    selectInPlace(sizes, keep - 1);
    const floor = -(sizes[keep - 1] as number);
    // Everything above the floor, then levels at the floor until `keep` are taken.
    let atFloor = keep;
    for (const qty of book.values()) if (qty > floor) atFloor--;
    for (const [price, qty] of book) {
      if (qty > floor) levels.push([price, qty]);
      else if (qty === floor && atFloor > 0) {
        levels.push([price, qty]);
        atFloor--;
      }
    }
  }
  return levels.sort((a, b) => a[0] - b[0]);
}

/** Steps of a recording in ascending exchange time; steps of equal time keep their file order.
 *  Unreadable lines and malformed events are skipped. */
export function ndjsonToFrames(
  lines: string | readonly string[],
  opts: NdjsonToFramesOpts = {},
): ReplayFrame[] {
  const throttle = opts.bookThrottleMs ?? 200;
  const keep = 3 * (opts.depth ?? 40);
  const all = typeof lines === "string" ? lines.split("\n") : lines;
  const bids = new Map<number, number>();
  const asks = new Map<number, number>();
  let ready = false;
  let lastBookTs = 0;
  const out: ReplayFrame[] = [];

  for (const raw of all) {
    const line = raw.trim();
    if (line === "") continue;
    let parsed: unknown;
    try {
      parsed = JSON.parse(line);
    } catch {
      continue;
    }
    if (typeof parsed !== "object" || parsed === null) continue;
    const wrapper = parsed as Record<string, unknown>;
    // A line is normally the combined stream's envelope; a file of bare events reads the same.
    const inner = "data" in wrapper ? wrapper.data : wrapper;
    if (typeof inner !== "object" || inner === null) continue;
    const ev = inner as Record<string, unknown>;
    const ts = timeOf(ev.E) ?? timeOf(ev.T) ?? 0;

    if (ev.e === "depthUpdate") {
      applyRows(bids, ev.b);
      applyRows(asks, ev.a);
      if (bids.size > 3 && asks.size > 3) ready = true;
      if (ready && ts - lastBookTs >= throttle) {
        lastBookTs = ts;
        out.push({
          ts,
          book: { bids: largestLevels(bids, keep), asks: largestLevels(asks, keep) },
        });
      }
    } else if (ev.e === "trade" || ev.e === "aggTrade") {
      const price = numberOf(ev.p);
      const qty = numberOf(ev.q);
      if (!Number.isFinite(price) || !Number.isFinite(qty) || !(qty > 0)) continue;
      const tradeTs = numberOf(ev.T);
      out.push({
        ts: Number.isFinite(tradeTs) && tradeTs !== 0 ? tradeTs : ts,
        // The buyer was the maker, so the aggressor sold.
        trade: { price, qty, side: ev.m === true ? "sell" : "buy", market: true },
      });
    }
  }
  // Array sort is stable, so steps of equal time keep the file's order.
  return out.sort((a, b) => a.ts - b.ts);
}
