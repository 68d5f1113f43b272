// The R basis of each open position, captured at entry: the quantity-weighted entry, the stop
// that was live when it opened and the opening time. A closing fill takes its R multiple and hold
// time from it. The records outlive restarts until the position is fully closed.
//
// Every window of the terminal writes the same storage key, and each may open or close positions
// of its own coins. So a write touches only its own coin's record, merged into what the storage
// holds at that moment, and the window's copy is dropped whenever another window changes the key
// (the storage event), to be read afresh on next use. When storage is full or blocked the copy in
// memory lasts for the window's life.

import { rMultiple } from "@halvern/sim";

export const POSITION_RISK_KEY = "ht.positionRisk.v1";
const GONE = 1e-9;

export interface RiskBasis {
  qty: number;
  entryWeighted: number;
  sl: number | null;
  openedAt: number;
}

export interface ClosedRisk {
  rMultiple: number | null;
  /** The position's first stop: a row folded later from the venue's fills takes its R from it. */
  initialStop: number | null;
  openTime: number;
  holdSec: number;
}

type Records = Record<string, RiskBasis>;

const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function parse(text: string | null): Records {
  const out: Records = {};
  try {
    const v: unknown = JSON.parse(text ?? "{}");
    if (typeof v !== "object" || v === null || Array.isArray(v)) return out;
    for (const [symbol, r] of Object.entries(v as Record<string, unknown>)) {
      if (typeof r !== "object" || r === null) continue;
      const { qty, entryWeighted, sl, openedAt } = r as Record<string, unknown>;
      // A record that cannot give a price ratio is left out rather than giving a wrong R.
      if (!isNum(qty) || !isNum(entryWeighted) || !isNum(openedAt)) continue;
      if (sl !== null && !isNum(sl)) continue;
      out[symbol] = { qty, entryWeighted, sl, openedAt };
    }
  } catch {
    // Unreadable content counts as no records.
  }
  return out;
}

/** Calls `changed` whenever another window of the page's origin writes the key. */
function watchOtherWindows(changed: () => void): void {
  if (typeof window === "undefined") return;
  window.addEventListener("storage", (e) => {
    if (e.key === POSITION_RISK_KEY || e.key === null) changed();
  });
}

export class PositionRiskStore {
  private records: Records | null = null;

  constructor(
    private readonly storage: () => Storage = () => localStorage,
    private readonly clock: () => number = Date.now,
    watch: (changed: () => void) => void = watchOtherWindows,
  ) {
    watch(() => {
      this.records = null;
    });
  }

  /** The stored records, or null when storage cannot be read. */
  private read(): Records | null {
    try {
      return parse(this.storage().getItem(POSITION_RISK_KEY));
    } catch {
      return null;
    }
  }

  private load(): Records {
    if (this.records === null) this.records = this.read() ?? {};
    return this.records;
  }

  /** Sets (or, without a record, removes) one coin's record: in this window's copy, and in the
   *  storage merged into what the other windows wrote there. */
  private commit(symbol: string, record: RiskBasis | undefined): void {
    const put = (into: Records) => {
      if (record === undefined) delete into[symbol];
      else into[symbol] = record;
    };
    put(this.load());
    const stored = this.read();
    if (stored === null) return;
    put(stored);
    try {
      this.storage().setItem(POSITION_RISK_KEY, JSON.stringify(stored));
      this.records = stored;
    } catch {
      // The copy in memory serves this window.
    }
  }

  /**
   * Records an accepted entry or add. An entry from flat starts a new basis: whatever is still
   * stored is a leftover of a close this window never saw.
   */
  recordEntryOpen(
    symbol: string,
    qty: number,
    price: number,
    slPrice: number | null,
    ts: number = this.clock(),
    fromFlat = false,
  ): void {
    if (!(qty > 0) || !(price > 0)) return;
    const prev = fromFlat ? undefined : this.load()[symbol];
    this.commit(symbol, {
      qty: (prev?.qty ?? 0) + qty,
      entryWeighted: (prev?.entryWeighted ?? 0) + price * qty,
      sl: prev?.sl ?? slPrice ?? null,
      openedAt: prev?.openedAt ?? ts,
    });
  }

  /**
   * Consumes `closedQty` of the position's basis and gives the close its R multiple (null
   * without a stop) and hold time; null when nothing was recorded for the position.
   */
  takePositionRisk(
    symbol: string,
    closedQty: number,
    exitPrice: number,
    side: "LONG" | "SHORT",
    closeTs: number = this.clock(),
  ): ClosedRisk | null {
    const r = this.load()[symbol];
    if (!r || !(r.qty > 0) || !(closedQty > 0) || !(exitPrice > 0)) return null;
    const avgEntry = r.entryWeighted / r.qty;
    const remaining = r.qty - closedQty;
    this.commit(
      symbol,
      remaining > GONE ? { ...r, qty: remaining, entryWeighted: avgEntry * remaining } : undefined,
    );
    return {
      rMultiple: rMultiple(side, avgEntry, r.sl, exitPrice),
      initialStop: r.sl,
      openTime: r.openedAt,
      holdSec: Math.max(0, Math.round((closeTs - r.openedAt) / 1000)),
    };
  }
}

/** The window's store. */
export const positionRisk = new PositionRiskStore();

export const recordEntryOpen: PositionRiskStore["recordEntryOpen"] = (...args) =>
  positionRisk.recordEntryOpen(...args);
export const takePositionRisk: PositionRiskStore["takePositionRisk"] = (...args) =>
  positionRisk.takePositionRisk(...args);
