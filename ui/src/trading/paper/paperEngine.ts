// The paper account's fill engine: pure functions over a `VState`, the last price of each symbol
// and an injected clock. The window's paper account (virtualAccount.ts) wraps them with storage,
// listeners and the service sync; our service runs the same rules in C++, and both are checked
// against one table of cases (paperEngineCases.json).

export interface TpLeg {
  price: number;
  qty: number;
}

export type VOrderType = "LIMIT" | "MARKET" | "STOP_MARKET";
export type VOrderStatus = "PENDING" | "OPEN" | "FILLED" | "CANCELED";

export interface VOrder {
  orderId: string;
  symbol: string;
  side: "BUY" | "SELL";
  type: VOrderType;
  price: number;
  qty: number;
  sl: number | null;
  tp: number | null;
  tps: TpLeg[] | null;
  status: VOrderStatus;
  createdAt: number;
}

export interface VPosition {
  symbol: string;
  size: number;
  entry: number;
  sl: number | null;
  tp: number | null;
  tps: TpLeg[] | null;
  openedAt: number;
}

export type VCloseReason = "tp" | "sl" | "manual";

export interface VClosedTrade {
  symbol: string;
  side: "LONG" | "SHORT";
  qty: number;
  entry: number;
  exit: number;
  pnl: number;
  reason: VCloseReason;
  openedAt: number;
  closedAt: number;
}

export interface VState {
  startBalance: number;
  balance: number;
  positions: VPosition[];
  orders: VOrder[];
  closed: VClosedTrade[];
}

export const DEFAULT_BALANCE = 10000;
export const MAX_CLOSED = 500;
// Below this a size is float dust, not a position.
const DUST = 1e-9;

/** What one engine call works on: the state (changed in place), the last price per symbol, the
 *  clock and the source of new order ids. */
export interface EngineContext {
  state: VState;
  lastPrice: Map<string, number>;
  now: () => number;
  nextOrderId: () => string;
}

export function freshState(startBalance: number = DEFAULT_BALANCE): VState {
  return { startBalance, balance: startBalance, positions: [], orders: [], closed: [] };
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function finite(v: unknown): number | null {
  return typeof v === "number" && Number.isFinite(v) ? v : null;
}

function positive(v: unknown): number | null {
  const n = finite(v);
  return n !== null && n > 0 ? n : null;
}

function asNumber(v: unknown): number {
  const n = typeof v === "string" && v.trim() !== "" ? Number(v) : v;
  return typeof n === "number" && Number.isFinite(n) ? n : 0;
}

/** Legs with a price and a quantity above 0; null when none remain. */
export function cleanLegs(v: unknown): TpLeg[] | null {
  if (!Array.isArray(v)) return null;
  const legs: TpLeg[] = [];
  for (const l of v) {
    if (!isRecord(l)) continue;
    const price = positive(l.price);
    const qty = positive(l.qty);
    if (price !== null && qty !== null) legs.push({ price, qty });
  }
  return legs.length > 0 ? legs : null;
}

function readOrder(v: unknown): VOrder | null {
  if (!isRecord(v) || typeof v.symbol !== "string" || typeof v.orderId !== "string") return null;
  const side = v.side === "SELL" ? "SELL" : v.side === "BUY" ? "BUY" : null;
  const type = v.type === "MARKET" || v.type === "STOP_MARKET" ? v.type : "LIMIT";
  const status = v.status === "OPEN" ? "OPEN" : v.status === "PENDING" ? "PENDING" : null;
  if (side === null || status === null) return null;
  return {
    orderId: v.orderId,
    symbol: v.symbol,
    side,
    type,
    price: finite(v.price) ?? 0,
    qty: finite(v.qty) ?? 0,
    sl: positive(v.sl),
    tp: positive(v.tp),
    tps: cleanLegs(v.tps),
    status,
    createdAt: finite(v.createdAt) ?? 0,
  };
}

function readPosition(v: unknown): VPosition | null {
  if (!isRecord(v) || typeof v.symbol !== "string") return null;
  const size = finite(v.size);
  const entry = finite(v.entry);
  if (size === null || entry === null) return null;
  return {
    symbol: v.symbol,
    size,
    entry,
    sl: positive(v.sl),
    tp: positive(v.tp),
    tps: cleanLegs(v.tps),
    openedAt: finite(v.openedAt) ?? 0,
  };
}

function readClosed(v: unknown): VClosedTrade | null {
  if (!isRecord(v) || typeof v.symbol !== "string") return null;
  const reason = v.reason === "tp" || v.reason === "sl" ? v.reason : "manual";
  return {
    symbol: v.symbol,
    side: v.side === "SHORT" ? "SHORT" : "LONG",
    qty: finite(v.qty) ?? 0,
    entry: finite(v.entry) ?? 0,
    exit: finite(v.exit) ?? 0,
    pnl: finite(v.pnl) ?? 0,
    reason,
    openedAt: finite(v.openedAt) ?? 0,
    closedAt: finite(v.closedAt) ?? 0,
  };
}

function listOf<T>(v: unknown, read: (x: unknown) => T | null): T[] {
  if (!Array.isArray(v)) return [];
  const out: T[] = [];
  for (const x of v) {
    const r = read(x);
    if (r !== null) out.push(r);
  }
  return out;
}

/** A stored state, read leniently: anything unusable gives a fresh account, a missing start
 *  balance is 10000, a missing balance the start balance, a list that is not one is empty. */
export function readState(raw: unknown): VState {
  if (!isRecord(raw)) return freshState();
  const startBalance = finite(raw.startBalance) ?? DEFAULT_BALANCE;
  return {
    startBalance,
    balance: finite(raw.balance) ?? startBalance,
    positions: listOf(raw.positions, readPosition),
    orders: listOf(raw.orders, readOrder),
    closed: listOf(raw.closed, readClosed).slice(0, MAX_CLOSED),
  };
}

/** A state from the service, or null when it lacks the positions or the orders list (an answer
 *  that cannot be the whole account must not wipe the local one). */
export function adoptableState(raw: unknown): VState | null {
  if (!isRecord(raw) || !Array.isArray(raw.positions) || !Array.isArray(raw.orders)) return null;
  return readState(raw);
}

export function positionOf(state: VState, symbol: string): VPosition | null {
  return state.positions.find((p) => p.symbol === symbol) ?? null;
}

export function unrealizedOf(state: VState, lastPrice: Map<string, number>, symbol: string) {
  const p = positionOf(state, symbol);
  const last = lastPrice.get(symbol);
  if (p === null || last === undefined) return 0;
  return (last - p.entry) * p.size;
}

export function equityOf(state: VState, lastPrice: Map<string, number>): number {
  let eq = state.balance;
  for (const p of state.positions) {
    const last = lastPrice.get(p.symbol);
    if (last !== undefined) eq += (last - p.entry) * p.size;
  }
  return eq;
}

function nearest(legs: TpLeg[], to: number): number {
  let best = legs[0] as TpLeg;
  for (const l of legs) if (Math.abs(l.price - to) < Math.abs(best.price - to)) best = l;
  return best.price;
}

function realise(
  ctx: EngineContext,
  p: VPosition,
  exit: number,
  qty: number,
  reason: VCloseReason,
): void {
  const pnl = (exit - p.entry) * Math.sign(p.size) * qty;
  ctx.state.balance += pnl;
  ctx.state.closed.unshift({
    symbol: p.symbol,
    side: p.size > 0 ? "LONG" : "SHORT",
    qty,
    entry: p.entry,
    exit,
    pnl,
    reason,
    openedAt: p.openedAt,
    closedAt: ctx.now(),
  });
  if (ctx.state.closed.length > MAX_CLOSED) ctx.state.closed.length = MAX_CLOSED;
}

function removePosition(ctx: EngineContext, symbol: string): void {
  ctx.state.positions = ctx.state.positions.filter((p) => p.symbol !== symbol);
}

function removeOrdersOf(ctx: EngineContext, symbol: string): void {
  ctx.state.orders = ctx.state.orders.filter((o) => o.symbol !== symbol);
}

function closeWhole(ctx: EngineContext, p: VPosition, exit: number, reason: VCloseReason) {
  realise(ctx, p, exit, Math.abs(p.size), reason);
  removePosition(ctx, p.symbol);
  removeOrdersOf(ctx, p.symbol);
}

function applyFill(ctx: EngineContext, o: VOrder, fill: number): void {
  const d = o.side === "BUY" ? 1 : -1;
  const legs = o.tps && o.tps.length > 0 ? o.tps.map((l) => ({ ...l })) : null;
  const target = legs ? nearest(legs, fill) : o.tp;
  const open = (size: number): VPosition => ({
    symbol: o.symbol,
    size,
    entry: fill,
    sl: o.sl,
    tp: target,
    tps: legs,
    openedAt: ctx.now(),
  });
  const p = positionOf(ctx.state, o.symbol);
  if (p === null) {
    ctx.state.positions.push(open(d * o.qty));
    return;
  }
  if (p.size === 0 || Math.sign(p.size) === d) {
    const old = Math.abs(p.size);
    p.entry = (p.entry * old + fill * o.qty) / (old + o.qty);
    p.size += d * o.qty;
    if (o.sl !== null) p.sl = o.sl;
    if (legs) {
      p.tps = legs;
      p.tp = target;
    } else if (o.tp !== null) {
      p.tp = o.tp;
      p.tps = null;
    }
    return;
  }
  // Against the position: the overlap is realised; a reduction keeps entry, stop, targets and
  // opening time, a reversal opens the rest on the other side with the order's bracket.
  const old = p.size;
  realise(ctx, p, fill, Math.min(Math.abs(old), o.qty), "manual");
  const next = old + d * o.qty;
  if (Math.abs(next) <= Math.max(Math.abs(old), o.qty) * DUST) {
    removePosition(ctx, o.symbol);
  } else if (Math.sign(next) === Math.sign(old)) {
    p.size = next;
  } else {
    removePosition(ctx, o.symbol);
    ctx.state.positions.push(open(next));
  }
}

function crosses(o: VOrder, price: number): boolean {
  if (o.type === "MARKET") return true;
  const buy = o.side === "BUY";
  if (o.type === "LIMIT") return buy ? price <= o.price : price >= o.price;
  return buy ? price >= o.price : price <= o.price;
}

function ladderStep(ctx: EngineContext, p: VPosition, price: number): boolean {
  const long = p.size > 0;
  const legs = [...(p.tps ?? [])].sort((a, b) => (long ? a.price - b.price : b.price - a.price));
  let changed = false;
  const kept: TpLeg[] = [];
  for (const leg of legs) {
    const reached = long ? price >= leg.price : price <= leg.price;
    if (Math.abs(p.size) < DUST || !reached) {
      kept.push(leg);
      continue;
    }
    const qty = Math.min(leg.qty, Math.abs(p.size));
    realise(ctx, p, leg.price, qty, "tp");
    p.size -= Math.sign(p.size) * qty;
    changed = true;
  }
  if (!changed) return false;
  if (Math.abs(p.size) < DUST) {
    removePosition(ctx, p.symbol);
    removeOrdersOf(ctx, p.symbol);
    return true;
  }
  p.tps = kept.length > 0 ? kept : null;
  p.tp = kept.length > 0 ? nearest(kept, p.entry) : null;
  return true;
}

/** One trade print of a symbol; true when anything changed. The caller records the last price. */
export function fillOnPrice(ctx: EngineContext, symbol: string, price: number): boolean {
  let changed = false;
  for (const o of ctx.state.orders) {
    if (o.symbol !== symbol || o.status !== "PENDING" || !crosses(o, price)) continue;
    o.status = "FILLED";
    applyFill(ctx, o, o.type === "LIMIT" ? o.price : price);
    changed = true;
  }
  if (changed) {
    ctx.state.orders = ctx.state.orders.filter(
      (o) => o.status === "PENDING" || o.status === "OPEN",
    );
  }
  const p = positionOf(ctx.state, symbol);
  if (p === null) return changed;
  const long = p.size > 0;
  if (p.sl !== null && (long ? price <= p.sl : price >= p.sl)) {
    closeWhole(ctx, p, p.sl, "sl");
    return true;
  }
  if (p.tps && p.tps.length > 0) return ladderStep(ctx, p, price) || changed;
  if (p.tp !== null && (long ? price >= p.tp : price <= p.tp)) {
    closeWhole(ctx, p, p.tp, "tp");
    return true;
  }
  return changed;
}

/** The engine's answer to one command: its reply, or the refusal's text, and whether the state
 *  must be stored and announced. */
export type CommandOutcome =
  { ok: true; reply: unknown; mutated: boolean } | { ok: false; error: string };

// Commands the paper account answers without changing the account.
const READS = new Set(["get_leverage", "set_leverage", "test_api_keys"]);

export function isReadCommand(cmd: string): boolean {
  return READS.has(cmd);
}

function noPrice(symbol: string): CommandOutcome {
  return { ok: false, error: `no price yet for ${symbol} — nothing was closed` };
}

/** Sets the price, records it, and runs the fills. */
export function feedOn(ctx: EngineContext, symbol: string, price: number): boolean {
  if (!(price > 0) || !Number.isFinite(price)) return false;
  ctx.lastPrice.set(symbol, price);
  return fillOnPrice(ctx, symbol, price);
}

export function applyCommand(
  ctx: EngineContext,
  cmd: string,
  args: Record<string, unknown>,
): CommandOutcome {
  const symbol = typeof args.symbol === "string" ? args.symbol : "";
  const last = ctx.lastPrice.get(symbol);
  const state = ctx.state;
  switch (cmd) {
    case "place_order": {
      const type =
        args.orderType === "MARKET" || args.orderType === "STOP_MARKET" ? args.orderType : "LIMIT";
      const price = positive(args.price) ?? last ?? positive(args.markPrice) ?? 0;
      const order: VOrder = {
        orderId: ctx.nextOrderId(),
        symbol,
        side: args.side === "SELL" ? "SELL" : "BUY",
        type,
        price,
        qty: asNumber(args.qty),
        sl: positive(args.sl),
        tp: positive(args.tp),
        tps: cleanLegs(args.tps),
        status: "PENDING",
        createdAt: ctx.now(),
      };
      state.orders.push(order);
      if (last !== undefined) fillOnPrice(ctx, symbol, last);
      return { ok: true, reply: { orderId: order.orderId, slStatus: "ok" }, mutated: true };
    }
    case "cancel_order":
      state.orders = state.orders.filter((o) => o.orderId !== args.orderId);
      return { ok: true, reply: null, mutated: true };
    case "cancel_all": {
      removeOrdersOf(ctx, symbol);
      const p = positionOf(state, symbol);
      if (args.includeProtective === true && p !== null) {
        p.sl = null;
        p.tp = null;
        p.tps = null;
      }
      return { ok: true, reply: null, mutated: true };
    }
    case "flatten": {
      const p = positionOf(state, symbol);
      if (p === null) return { ok: true, reply: null, mutated: true };
      if (last === undefined) return noPrice(symbol);
      closeWhole(ctx, p, last, "manual");
      return { ok: true, reply: null, mutated: true };
    }
    case "close_partial": {
      const p = positionOf(state, symbol);
      if (p === null) return { ok: true, reply: null, mutated: true };
      if (last === undefined) return noPrice(symbol);
      let f = asNumber(args.fraction);
      if (f === 0) f = 0.5;
      f = Math.min(1, Math.max(0.01, f));
      const qty = Math.abs(p.size) * f;
      realise(ctx, p, last, qty, "manual");
      p.size -= Math.sign(p.size) * qty;
      if (Math.abs(p.size) < DUST) removePosition(ctx, symbol);
      return { ok: true, reply: null, mutated: true };
    }
    case "modify_sl": {
      const p = positionOf(state, symbol);
      if (p !== null) {
        p.sl = positive(args.newSlPrice);
        const keep = Array.isArray(args.keepTpLegs) ? cleanLegs(args.keepTpLegs) : null;
        if (keep) {
          p.tps = keep;
          p.tp = nearest(keep, p.entry);
        }
      }
      return { ok: true, reply: null, mutated: true };
    }
    case "modify_tp": {
      const p = positionOf(state, symbol);
      if (p !== null) {
        p.tp = positive(args.newTpPrice);
        p.tps = null;
      }
      return { ok: true, reply: null, mutated: true };
    }
    case "get_leverage":
      return { ok: true, reply: 10, mutated: false };
    case "set_leverage": {
      const lev = asNumber(args.leverage);
      return { ok: true, reply: lev === 0 ? 10 : lev, mutated: false };
    }
    case "test_api_keys":
      return { ok: true, reply: equityOf(state, ctx.lastPrice), mutated: false };
    default:
      return { ok: true, reply: null, mutated: false };
  }
}
