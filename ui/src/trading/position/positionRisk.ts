// The R basis of each open position, captured at entry: the quantity-weighted entry, the stop
// that was live when it opened and the opening time. A closing fill takes its R multiple and hold
// time from it. The records outlive restarts until the position is fully closed.
//
// Each window keeps its own copy, read once, and writes the whole copy back after each change;
// when storage is full or blocked the copy lasts for the window's life.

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

export class PositionRiskStore {
  private records: Records | null = null;

  constructor(
    private readonly storage: () => Storage = () => localStorage,
    private readonly clock: () => number = Date.now,
  ) {}

  private load(): Records {
    if (this.records === null) {
      let text: string | null = null;
      try {
        text = this.storage().getItem(POSITION_RISK_KEY);
      } catch {
        // Blocked storage: start empty.
      }
      this.records = parse(text);
    }
    return this.records;
  }

  private save(): void {
    try {
      this.storage().setItem(POSITION_RISK_KEY, JSON.stringify(this.records ?? {}));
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
    const records = this.load();
    const prev = fromFlat ? undefined : records[symbol];
    records[symbol] = {
      qty: (prev?.qty ?? 0) + qty,
      entryWeighted: (prev?.entryWeighted ?? 0) + price * qty,
      sl: prev?.sl ?? slPrice ?? null,
      openedAt: prev?.openedAt ?? ts,
    };
    this.save();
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
    const records = this.load();
    const r = records[symbol];
    if (!r || !(r.qty > 0) || !(closedQty > 0) || !(exitPrice > 0)) return null;
    const avgEntry = r.entryWeighted / r.qty;
    const dir = side === "LONG" ? 1 : -1;
    const riskPerUnit = r.sl === null ? 0 : Math.abs(avgEntry - r.sl);
    const rMultiple = riskPerUnit > 0 ? ((exitPrice - avgEntry) * dir) / riskPerUnit : null;
    const remaining = r.qty - closedQty;
    if (remaining > GONE) {
      records[symbol] = { ...r, qty: remaining, entryWeighted: avgEntry * remaining };
    } else {
      delete records[symbol];
    }
    this.save();
    return {
      rMultiple,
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
