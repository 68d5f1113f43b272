// Binance USD-M fills grouped into closed positions, and the incremental sync that posts them to
// the shared trade journal. The terminal and the service fold fills alike, so a position synced
// by either side lands as the same journal row (the journal upserts by `extId`).

/** One user-trade row as Binance sends it; the numbers other than id and time are decimal texts. */
export interface RawTrade {
  id: number;
  side: string;
  qty: string;
  price: string;
  commission: string;
  realizedPnl: string;
  time: number;
}

export type PositionSide = "LONG" | "SHORT";

/** A position still open at the end of a fold; the next sync goes on from it. */
export interface OpenGroup {
  side: PositionSide;
  openingTrades: RawTrade[];
  closingTrades: RawTrade[];
  openTime: number;
  netQty: number;
}

export interface ClosedPosition {
  symbol: string;
  side: PositionSide;
  entry: number;
  exit: number;
  qty: number;
  pnlUsd: number;
  pnlPct: number;
  openTime: number;
  closeTime: number;
  openingTrades: RawTrade[];
  closingTrades: RawTrade[];
}

export interface SymbolCursor {
  /** Last trade id seen, -1 before the first sync. */
  lastId: number;
  carry: OpenGroup | null;
}

export interface SyncMeta {
  /** 0 before the first sync. */
  lastIncomeMs: number;
  symbols: Record<string, SymbolCursor>;
}

export const EPOCH_2020 = 1577836800000;
/** The last day is looked at again on every incremental sync. */
export const INCREMENTAL_BUFFER_MS = 86400000;
const FLAT = 1e-8;
const PAGE = 1000;

const slim = (t: RawTrade): RawTrade => ({
  id: t.id,
  side: t.side,
  qty: t.qty,
  price: t.price,
  commission: t.commission,
  realizedPnl: t.realizedPnl,
  time: t.time,
});

/** A share's amount as text, cleared of the binary noise of the sums it came from (a long of
 *  0.15 less a short of 0.1 is 0.05, not 0.04999999999999999); ten decimals are finer than any
 *  venue's step or commission. */
const decimalText = (v: number): string => String(Number(v.toFixed(10)));

/**
 * The share `qty` of a fill of `q`: a fill that turns the position through zero closes one group
 * with some of its quantity and opens the next with the rest, and its commission is split the
 * same way (its realized profit belongs to the closing share).
 */
function shareOf(t: RawTrade, q: number, qty: number, closing: boolean): RawTrade {
  const share = qty / q;
  return {
    ...slim(t),
    qty: decimalText(qty),
    commission: decimalText(Number(t.commission) * share),
    realizedPnl: closing ? t.realizedPnl : "0",
  };
}

const copyGroup = (g: OpenGroup): OpenGroup => ({
  ...g,
  openingTrades: [...g.openingTrades],
  closingTrades: [...g.closingTrades],
});

/** Folds `trades` (ascending ids) into the positions they close, going on from `carry`. */
export function foldTrades(
  symbol: string,
  trades: readonly RawTrade[],
  carry: OpenGroup | null,
): { closed: ClosedPosition[]; carry: OpenGroup | null } {
  const closed: ClosedPosition[] = [];
  let group = carry === null ? null : copyGroup(carry);
  let net = group?.netQty ?? 0;
  const start = (t: RawTrade, opening: RawTrade): OpenGroup => ({
    side: net > 0 ? "LONG" : "SHORT",
    openingTrades: [opening],
    closingTrades: [],
    openTime: t.time,
    netQty: net,
  });
  for (const t of trades) {
    const q = Math.abs(Number(t.qty));
    const prev = net;
    net = prev + (t.side === "BUY" ? q : -q);
    if (Math.abs(prev) < FLAT || group === null) {
      group = start(t, slim(t));
    } else if (Math.sign(net) !== Math.sign(prev) && Math.abs(net) >= FLAT) {
      // One fill turned the position through zero.
      group.closingTrades.push(shareOf(t, q, Math.abs(prev), true));
      closed.push(finalizePosition(symbol, group));
      group = start(t, shareOf(t, q, Math.abs(net), false));
      continue;
    } else {
      const adds = (t.side === "BUY") === (group.side === "LONG");
      (adds ? group.openingTrades : group.closingTrades).push(slim(t));
      group.netQty = net;
    }
    if (Math.abs(net) < FLAT) {
      closed.push(finalizePosition(symbol, group));
      group = null;
      net = 0;
    }
  }
  return { closed, carry: group };
}

/** Quantity-weighted average price of `trades`, 0 when they hold no quantity. */
function averagePrice(trades: readonly RawTrade[]): { price: number; qty: number } {
  let qty = 0;
  let value = 0;
  for (const t of trades) {
    const q = Math.abs(Number(t.qty));
    qty += q;
    value += q * Number(t.price);
  }
  return { price: qty > 0 ? value / qty : 0, qty };
}

export function finalizePosition(symbol: string, group: OpenGroup): ClosedPosition {
  const opening = averagePrice(group.openingTrades);
  const closing = averagePrice(group.closingTrades);
  const sum = (ts: readonly RawTrade[], pick: (t: RawTrade) => string) =>
    ts.reduce((acc, t) => acc + Number(pick(t)), 0);
  const gross = sum(group.closingTrades, (t) => t.realizedPnl);
  const commission =
    sum(group.openingTrades, (t) => t.commission) + sum(group.closingTrades, (t) => t.commission);
  const entry = opening.price;
  const exit = closing.price;
  const move = group.side === "LONG" ? exit - entry : entry - exit;
  return {
    symbol,
    side: group.side,
    entry,
    exit,
    qty: group.closingTrades.length > 0 ? closing.qty : opening.qty,
    pnlUsd: gross - commission,
    pnlPct: entry === 0 ? 0 : (move / entry) * 100,
    openTime: group.openTime,
    closeTime:
      group.closingTrades.length > 0
        ? Math.max(...group.closingTrades.map((t) => t.time))
        : group.openTime,
    openingTrades: group.openingTrades.map(slim),
    closingTrades: group.closingTrades.map(slim),
  };
}

export interface TradePayload {
  extId: string;
  symbol: string;
  side: PositionSide;
  entry: number;
  exit: number;
  sizeUsd: number;
  pnlUsd: number;
  pnlPct: number;
  openTime: number;
  closeTime: number;
  holdSec: number;
  tags: string;
  fills: { opening: RawTrade[]; closing: RawTrade[] };
}

/** The journal row of a synced position. */
export function toTradePayload(p: ClosedPosition): TradePayload {
  return {
    extId: `bnc_${p.symbol}_${p.openTime}`,
    symbol: p.symbol,
    side: p.side,
    entry: p.entry,
    exit: p.exit,
    sizeUsd: p.qty * p.entry,
    pnlUsd: p.pnlUsd,
    pnlPct: p.pnlPct,
    openTime: p.openTime,
    closeTime: p.closeTime,
    holdSec: Math.max(0, Math.round((p.closeTime - p.openTime) / 1000)),
    tags: "binance",
    fills: { opening: p.openingTrades.map(slim), closing: p.closingTrades.map(slim) },
  };
}

export interface IncomeRow {
  symbol: string;
  time: number;
}

export interface HistoryIo {
  /** Realized-profit income rows from `startTime` to `endTime`, oldest first, at most 1000. */
  income(startTime: number, endTime: number): Promise<readonly IncomeRow[]>;
  /** Fills of `symbol` from trade id `fromId` on, ascending, at most 1000. */
  userTrades(symbol: string, fromId: number): Promise<readonly RawTrade[]>;
  /** Upserts one journal row. */
  post(payload: TradePayload): Promise<void>;
}

export interface SyncResult {
  meta: SyncMeta;
  positionsSynced: number;
  symbolsChecked: number;
}

/**
 * Posts the positions closed since the last sync. The symbols to look at come from the realized
 * profit entries; each symbol's fills are paged on from its last seen id and folded with the
 * group it left open, so nothing is replayed. The given meta is not changed.
 */
export async function syncHistory(
  io: HistoryIo,
  meta: SyncMeta,
  now: number,
  onProgress?: (symbol: string) => void,
): Promise<SyncResult> {
  const first = meta.lastIncomeMs === 0;
  const cutoff = first ? 0 : meta.lastIncomeMs - INCREMENTAL_BUFFER_MS;
  const rows: IncomeRow[] = [];
  // Every page is asked up to `now`: Binance documents the rows between a start and an end, and
  // the last seven days when neither is sent, but not what a start alone returns.
  for (let from = first ? EPOCH_2020 : cutoff; ;) {
    const page = await io.income(from, now);
    if (page.length === 0) break;
    rows.push(...page);
    if (page.length < PAGE) break;
    from = (page[page.length - 1] as IncomeRow).time + 1;
  }
  const symbols: string[] = [];
  for (const r of rows) {
    if (r.symbol && r.time >= cutoff && !symbols.includes(r.symbol)) symbols.push(r.symbol);
  }

  const cursors = { ...meta.symbols };
  let positionsSynced = 0;
  for (const symbol of symbols) {
    onProgress?.(symbol);
    const cursor = cursors[symbol] ?? { lastId: -1, carry: null };
    const fills: RawTrade[] = [];
    for (let fromId = cursor.lastId + 1; ;) {
      const page = await io.userTrades(symbol, fromId);
      if (page.length === 0) break;
      fills.push(...page);
      if (page.length < PAGE) break;
      fromId = (page[page.length - 1] as RawTrade).id + 1;
    }
    if (fills.length === 0) continue;
    const folded = foldTrades(symbol, fills, cursor.carry);
    for (const position of folded.closed) {
      await io.post(toTradePayload(position));
      positionsSynced += 1;
    }
    cursors[symbol] = { lastId: (fills[fills.length - 1] as RawTrade).id, carry: folded.carry };
  }
  return {
    meta: { lastIncomeMs: now, symbols: cursors },
    positionsSynced,
    symbolsChecked: symbols.length,
  };
}
