// Resting orders as the interface shows them: the row record, the id rules that decide whether a
// row can be cancelled from a list, and the pure steps that turn the core's account frames into
// rows. Shared by the window's order stores and by every symbol trading session.

export interface TrackedOrder {
  /** What a cancel sends: a client order id, a bare stop-entry id, or a suffixed protective id. */
  orderId: string;
  symbol: string;
  type: string;
  side: "BUY" | "SELL";
  price: number;
  qty: number;
  filledQty: number;
  status: string;
  /** When the interface first saw the order, ms since the epoch. */
  createdAt: number;
}

export interface TrackedPosition {
  symbol: string;
  /** Signed: above 0 long, below 0 short. */
  size: number;
  entry: number;
  unrealizedPnl: number;
  liqPrice: number;
  /** The protective levels the terminal asked for; the exchange reports its conditional orders
   *  with price 0, so only the terminal knows them. */
  sl: number | null;
  tp: number | null;
}

export interface RealOrder extends TrackedOrder {
  protective?: boolean;
}

/** A conditional order that closes the whole position, whatever its size (closePosition): the
 *  venue lists it with no quantity of its own. */
export function closesWholePosition(o: Pick<TrackedOrder, "type" | "qty">): boolean {
  return (o.type === "STOP_MARKET" || o.type === "TAKE_PROFIT_MARKET") && !(o.qty > 0);
}

/** A position's own stop-loss or take-profit leg: listed, never offered for cancelling. */
export interface SnapshotOrder extends TrackedOrder {
  protective: boolean;
}

/** One element of the `openOrdersSnapshot` payload. */
export interface SnapshotRow {
  kind: "limit" | "algo";
  symbol: string;
  clientId: string;
  orderType: string;
  side: "BUY" | "SELL";
  price: number;
  qty: number;
  filledQty: number;
  time: number;
}

/** The `orderUpdate` payload fields the interface reads. */
export interface OrderFrame {
  symbol: string;
  clientOrderId: string;
  status: string;
  side: "BUY" | "SELL";
  price: number;
  qty: number;
  filledQty: number;
  orderType?: string;
  avgPrice: number;
}

/** How long a row the terminal added itself survives a snapshot that does not list it yet. */
export const FRESH_ROW_MS = 4000;

const CLOSING_STATUSES = new Set(["FILLED", "CANCELED", "REJECTED", "EXPIRED"]);

/** The program's own conditional stop entry. */
export function isStopEntryId(id: string): boolean {
  return id.startsWith("hta-");
}

/** The row id of a conditional order that is not a stop entry. */
export function protectiveRowId(clientAlgoId: string, orderType: string): string {
  return clientAlgoId + (orderType.includes("TAKE_PROFIT") ? ":tp" : ":sl");
}

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const str = (v: unknown): string => (typeof v === "string" ? v : "");
const sideOf = (v: unknown): "BUY" | "SELL" => (v === "SELL" ? "SELL" : "BUY");

/** An `orderUpdate` payload with a symbol and a client order id, or null. Missing numbers read
 *  as 0, as the core writes them. */
export function readOrderFrame(payload: unknown): OrderFrame | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Record<string, unknown>;
  const symbol = str(p.symbol);
  const clientOrderId = str(p.clientOrderId);
  if (symbol === "" || clientOrderId === "") return null;
  const frame: OrderFrame = {
    symbol,
    clientOrderId,
    status: str(p.status),
    side: sideOf(p.side),
    price: num(p.price),
    qty: num(p.qty),
    filledQty: num(p.filledQty),
    avgPrice: num(p.avgPrice),
  };
  if (typeof p.orderType === "string" && p.orderType !== "") frame.orderType = p.orderType;
  return frame;
}

/** The rows of an `openOrdersSnapshot` payload; elements that are not rows are skipped. */
export function readSnapshotRows(payload: unknown): SnapshotRow[] {
  if (!Array.isArray(payload)) return [];
  const rows: SnapshotRow[] = [];
  for (const raw of payload as unknown[]) {
    if (typeof raw !== "object" || raw === null) continue;
    const r = raw as Record<string, unknown>;
    if ((r.kind !== "limit" && r.kind !== "algo") || str(r.symbol) === "") continue;
    rows.push({
      kind: r.kind,
      symbol: str(r.symbol),
      clientId: str(r.clientId),
      orderType: str(r.orderType),
      side: sideOf(r.side),
      price: num(r.price),
      qty: num(r.qty),
      filledQty: num(r.filledQty),
      time: num(r.time),
    });
  }
  return rows;
}

/** The `OpenOrder` records of a venue snapshot; elements that are not orders are skipped. */
export function readOpenOrders(payload: unknown): TrackedOrder[] {
  if (!Array.isArray(payload)) return [];
  const out: TrackedOrder[] = [];
  for (const raw of payload as unknown[]) {
    if (typeof raw !== "object" || raw === null) continue;
    const o = raw as Record<string, unknown>;
    if (str(o.orderId) === "" || str(o.symbol) === "") continue;
    out.push({
      orderId: str(o.orderId),
      symbol: str(o.symbol),
      type: str(o.type),
      side: sideOf(o.side),
      price: num(o.price),
      qty: num(o.qty),
      filledQty: num(o.filledQty),
      status: str(o.status),
      createdAt: num(o.createdAt),
    });
  }
  return out;
}

/** Applies one order frame to a map keyed by order id: closing statuses remove the row, any
 *  other stores it, keeping the time it was first seen. A frame without symbol or client order
 *  id (the stop-loss status form) changes nothing. */
export function applyOrderFrame(
  map: Map<string, TrackedOrder>,
  payload: unknown,
  now: number,
): void {
  const frame = readOrderFrame(payload);
  if (frame === null) return;
  if (CLOSING_STATUSES.has(frame.status)) {
    map.delete(frame.clientOrderId);
    return;
  }
  map.set(frame.clientOrderId, {
    orderId: frame.clientOrderId,
    symbol: frame.symbol,
    type: frame.orderType ?? "LIMIT",
    side: frame.side,
    price: frame.price,
    qty: frame.qty,
    filledQty: frame.filledQty,
    status: frame.status,
    createdAt: map.get(frame.clientOrderId)?.createdAt ?? now,
  });
}

export function snapshotOrders(
  rows: readonly SnapshotRow[],
  previousCreatedAt: (orderId: string) => number | undefined,
  now: number,
): SnapshotOrder[] {
  return rows.map((row) => {
    const entry = row.kind === "algo" && isStopEntryId(row.clientId);
    const protective = row.kind === "algo" && !entry;
    const orderId = protective ? protectiveRowId(row.clientId, row.orderType) : row.clientId;
    return {
      orderId,
      symbol: row.symbol,
      type: row.orderType,
      side: row.side,
      price: row.price,
      qty: row.qty,
      filledQty: row.filledQty,
      status: entry ? "PENDING" : "NEW",
      createdAt: previousCreatedAt(orderId) ?? (row.time !== 0 ? row.time : now),
      protective,
    };
  });
}

/** Swaps one symbol's rows for the exchange's: a row of the symbol the exchange does not list
 *  stays only while it is younger than FRESH_ROW_MS (the terminal added it and the snapshot was
 *  taken before the exchange had it). Rows of other symbols are untouched. */
export function reconcileSymbolRows<T extends TrackedOrder>(
  previous: readonly T[],
  fresh: readonly T[],
  symbol: string,
  now: number,
): T[] {
  const freshIds = new Set(fresh.filter((r) => r.symbol === symbol).map((r) => r.orderId));
  const kept = previous.filter(
    (r) => r.symbol !== symbol || (!freshIds.has(r.orderId) && now - r.createdAt < FRESH_ROW_MS),
  );
  return [...kept, ...fresh.filter((r) => r.symbol === symbol)];
}

/** The stop and the take profit resting for a coin's position, read from its protective rows
 *  (the trigger prices the venue reports): the stop, and the take-profit leg nearest the entry.
 *  None where no such row rests. */
export function restingProtection(
  rows: readonly RealOrder[],
  symbol: string,
  entry: number,
): { sl: number | null; tp: number | null } {
  let sl: number | null = null;
  let tp: number | null = null;
  for (const r of rows) {
    if (r.symbol !== symbol || r.protective !== true || !(r.price > 0)) continue;
    if (r.orderId.endsWith(":tp")) {
      if (tp === null || Math.abs(r.price - entry) < Math.abs(tp - entry)) tp = r.price;
    } else if (sl === null) {
      sl = r.price;
    }
  }
  return { sl, tp };
}

/** Newest first, as the lists show them. */
export function newestFirst<T extends TrackedOrder>(rows: Iterable<T>): T[] {
  return [...rows].sort((a, b) => b.createdAt - a.createdAt);
}
