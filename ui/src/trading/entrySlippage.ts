// The quantity-weighted entry slippage of each symbol's open position, kept across restarts
// until the position is closed, so that the closed-trade journal can record what the entries
// cost.

import { computeSlippage, type SlippageResult } from "./slippage";

export const ENTRY_SLIPPAGE_KEY = "ht.entrySlippage.v1";

interface EntryRecord {
  qty: number;
  /** Sum of dollar slippage per unit × quantity. */
  weightedUsd: number;
  /** Sum of reference price × quantity. */
  weightedRef: number;
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function load(): Map<string, EntryRecord> {
  const records = new Map<string, EntryRecord>();
  let raw: unknown;
  try {
    raw = JSON.parse(localStorage.getItem(ENTRY_SLIPPAGE_KEY) ?? "{}");
  } catch {
    return records;
  }
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return records;
  for (const [symbol, value] of Object.entries(raw as Record<string, unknown>)) {
    const r = value as Partial<EntryRecord> | null;
    if (r && finite(r.qty) && finite(r.weightedUsd) && finite(r.weightedRef)) {
      records.set(symbol, { qty: r.qty, weightedUsd: r.weightedUsd, weightedRef: r.weightedRef });
    }
  }
  return records;
}

const records = load();

function save(): void {
  try {
    localStorage.setItem(ENTRY_SLIPPAGE_KEY, JSON.stringify(Object.fromEntries(records)));
  } catch {
    // Kept for this page's life.
  }
}

/** Adds an entry fill; a fill from flat starts the symbol's record afresh. */
export function recordEntryFill(
  symbol: string,
  qty: number,
  reference: number,
  fill: number,
  side: string,
  fromFlat = false,
): void {
  if (!(qty > 0) || !(reference > 0) || !(fill > 0)) return;
  const { usd } = computeSlippage(side, reference, fill);
  const held = fromFlat ? undefined : records.get(symbol);
  records.set(symbol, {
    qty: (held?.qty ?? 0) + qty,
    weightedUsd: (held?.weightedUsd ?? 0) + usd * qty,
    weightedRef: (held?.weightedRef ?? 0) + reference * qty,
  });
  save();
}

/** The average entry slippage of the position, drawn down by a closed quantity; null when no
 *  entry was recorded. */
export function takeEntrySlippage(symbol: string, closedQty: number): SlippageResult | null {
  const held = records.get(symbol);
  if (held === undefined || !(held.qty > 0) || !(closedQty > 0)) return null;
  const usd = held.weightedUsd / held.qty;
  const reference = held.weightedRef / held.qty;
  const left = held.qty - Math.min(closedQty, held.qty);
  if (left <= 1e-9) records.delete(symbol);
  else records.set(symbol, { qty: left, weightedUsd: usd * left, weightedRef: reference * left });
  save();
  return { usd, bps: reference > 0 ? (usd / reference) * 10_000 : 0 };
}
