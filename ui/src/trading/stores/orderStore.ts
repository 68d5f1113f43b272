// The window's all-symbol picture of positions and the protective levels the terminal asked for,
// with the order actions of the position and order lists. Real mode follows the core's
// `positionUpdate` events; paper mode mirrors the paper account (its positions, with open profit
// from the last price, and its orders) and routes the actions to it. The live account's
// positions are followed in both modes: in paper mode they stay readable apart (`livePositions`),
// so the trader still sees what is at stake for real. One store per window, started by its first
// reader and never stopped.

import { pushGlobal, type NotifInput } from "../../services/notifications";
import { subscribeMode, getMode, type TradeModeValue } from "../../prefs/tradeMode";
import { invoke, listen } from "../../shared/ipc";
import { announced, refusalNote } from "../session/tradeGateway";
import { paperAccount, type VirtualAccount } from "../paper/virtualAccount";
import {
  isStopEntryId,
  newestFirst,
  type TrackedOrder,
  type TrackedPosition,
} from "./openOrdersModel";

/** A live position shown while the window trades on paper, with the venue it is held on and
 *  whether a stop-loss rests for it (null: the real order store knows, for Binance USD-M). */
export interface LivePosition extends TrackedPosition {
  venue: string;
  hasStop: boolean | null;
}

/** A resting stop-loss of a position, not a stop entry and not a take profit. */
export function isStopRow(o: TrackedOrder): boolean {
  return o.type.includes("STOP") && !o.type.includes("TAKE_PROFIT") && !isStopEntryId(o.orderId);
}

export interface OrderStoreDeps {
  mode: () => TradeModeValue;
  subscribeMode: (listener: () => void) => () => void;
  listen: typeof listen;
  /** Shows a refused action to the trader. */
  notify: (note: NotifInput) => void;
  paper: Pick<VirtualAccount, "getVState" | "subscribeVirtual" | "unrealizedPnl" | "vInvoke">;
}

const windowDeps: OrderStoreDeps = {
  mode: getMode,
  subscribeMode,
  listen,
  notify: pushGlobal,
  paper: paperAccount,
};

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export class OrderStore {
  private readonly orders = new Map<string, TrackedOrder>();
  /** The live account's positions, in either mode. */
  private readonly live = new Map<string, TrackedPosition>();
  /** The paper account's positions, in paper mode. */
  private readonly paper = new Map<string, TrackedPosition>();
  /** In paper mode, the live positions of the venues without an account stream, from the
   *  panels' polls, by venue and symbol. */
  private readonly venueLive = new Map<string, LivePosition>();
  private readonly listeners = new Set<() => void>();
  private started = false;
  private offPaper: (() => void) | null = null;

  constructor(private readonly deps: OrderStoreDeps = windowDeps) {}

  start(): void {
    if (this.started) return;
    this.started = true;
    this.applyMode();
    this.deps.subscribeMode(() => this.applyMode());
    // Outside the desktop shell there is no event bus: the store stays empty.
    try {
      this.deps.listen<unknown>("positionUpdate", (p) => this.onPosition(p));
    } catch {
      // Nothing to follow.
    }
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  allOrders(): TrackedOrder[] {
    return newestFirst(this.orders.values());
  }

  /** The positions of the account the window trades: paper in paper mode, else live. */
  allPositions(): TrackedPosition[] {
    return byNotional(this.shown());
  }

  /** In paper mode, the live accounts' positions, which no panel trades; none in real mode. */
  livePositions(): LivePosition[] {
    if (this.deps.mode() !== "virtual") return [];
    const binance = byNotional(this.live).map((p) => ({ ...p, venue: "binance", hasStop: null }));
    return [...binance, ...byNotional(this.venueLive)];
  }

  /** A paper-mode poll of a venue without an account stream: its live position of the symbol,
   *  none when flat. Real mode shows these in the panels themselves. */
  noteVenuePosition(
    venue: string,
    symbol: string,
    position: Omit<TrackedPosition, "symbol" | "sl" | "tp"> | null,
    hasStop: boolean,
  ): void {
    if (this.deps.mode() !== "virtual") return;
    const key = `${venue}|${symbol}`;
    if (position === null || position.size === 0) {
      if (this.venueLive.delete(key)) this.notify();
      return;
    }
    this.venueLive.set(key, { ...position, symbol, venue, hasStop, sl: null, tp: null });
    this.notify();
  }

  positionOf(symbol: string): TrackedPosition | null {
    const p = this.shown().get(symbol);
    return p !== undefined && p.size !== 0 ? p : null;
  }

  private shown(): Map<string, TrackedPosition> {
    return this.deps.mode() === "virtual" ? this.paper : this.live;
  }

  /** Records the levels a symbol's trading session asked for; null clears a level, an absent
   *  argument leaves it. Without a stored position there is nothing to mark. */
  noteProtective(symbol: string, sl?: number | null, tp?: number | null): void {
    const positions = this.shown();
    const p = positions.get(symbol);
    if (p === undefined) return;
    const next = { ...p };
    if (sl !== undefined) next.sl = sl;
    if (tp !== undefined) next.tp = tp;
    if (next.sl === p.sl && next.tp === p.tp) return;
    positions.set(symbol, next);
    this.notify();
  }

  cancelOrder(symbol: string, orderId: string): Promise<unknown> {
    return this.act("cancel_order", { symbol, orderId });
  }

  /** Every order of the coin, its stop-loss and take profits included. */
  cancelAllFor(symbol: string): Promise<unknown> {
    return this.act("cancel_all", { symbol, includeProtective: true });
  }

  flattenSymbol(symbol: string): Promise<unknown> {
    return this.act("flatten", { symbol });
  }

  closeFraction(symbol: string, fraction: number, qtyStep: number): Promise<unknown> {
    return this.act("close_partial", { symbol, fraction, qtyStep });
  }

  // No venue is passed: the lists act on Binance USD-M futures, the one account they show. A
  // refusal is shown to the trader here, for every panel that acts through the store, and still
  // rejects for the caller that waits on it.
  private act(command: string, args: Record<string, unknown>): Promise<unknown> {
    const paper = this.deps.mode() === "virtual";
    return announced(command, args, { paper, venue: "binance" }, () =>
      paper ? this.deps.paper.vInvoke(command, args) : invoke(command, args),
    ).catch((e: unknown) => {
      this.deps.notify(refusalNote(command, String(args.symbol ?? ""), e));
      throw e;
    });
  }

  // Paper mode copies the paper account now and on every change of it. The live positions were
  // followed all along, so real mode shows them at once; its resting orders are the real order
  // store's.
  private applyMode(): void {
    this.offPaper?.();
    this.offPaper = null;
    if (this.deps.mode() === "virtual") {
      this.offPaper = this.deps.paper.subscribeVirtual(() => this.copyPaper());
      this.copyPaper();
      return;
    }
    this.orders.clear();
    this.paper.clear();
    this.venueLive.clear();
    this.notify();
  }

  private copyPaper(): void {
    const paper = this.deps.paper;
    const state = paper.getVState();
    this.orders.clear();
    this.paper.clear();
    for (const o of state.orders) {
      this.orders.set(o.orderId, {
        orderId: o.orderId,
        symbol: o.symbol,
        type: o.type,
        side: o.side,
        price: o.price,
        qty: o.qty,
        filledQty: 0,
        status: o.status === "PENDING" ? "PENDING" : "NEW",
        createdAt: o.createdAt,
      });
    }
    for (const p of state.positions) {
      if (p.size === 0) continue;
      this.paper.set(p.symbol, {
        symbol: p.symbol,
        size: p.size,
        entry: p.entry,
        unrealizedPnl: paper.unrealizedPnl(p.symbol),
        liqPrice: 0,
        sl: p.sl,
        tp: p.tp,
      });
    }
    this.notify();
  }

  private onPosition(payload: unknown): void {
    if (typeof payload !== "object" || payload === null) return;
    const p = payload as Record<string, unknown>;
    if (typeof p.symbol !== "string" || p.symbol === "") return;
    const size = num(p.size);
    if (size === 0) {
      this.live.delete(p.symbol);
    } else {
      const held = this.live.get(p.symbol);
      this.live.set(p.symbol, {
        symbol: p.symbol,
        size,
        entry: num(p.entry),
        unrealizedPnl: num(p.unrealizedPnl),
        liqPrice: num(p.liqPrice),
        sl: held?.sl ?? null,
        tp: held?.tp ?? null,
      });
    }
    this.notify();
  }

  private notify(): void {
    for (const l of [...this.listeners]) l();
  }
}

function byNotional<P extends TrackedPosition>(positions: Map<string, P>): P[] {
  return [...positions.values()]
    .filter((p) => p.size !== 0)
    .sort((a, b) => Math.abs(b.size * b.entry) - Math.abs(a.size * a.entry));
}

const store = new OrderStore();

export const startOrderStore = (): void => store.start();
export const subscribeOrderStore = (listener: () => void): (() => void) =>
  store.subscribe(listener);
export const allOrders = (): TrackedOrder[] => store.allOrders();
export const allPositions = (): TrackedPosition[] => store.allPositions();
export const livePositions = (): LivePosition[] => store.livePositions();
export const noteVenuePosition = (
  venue: string,
  symbol: string,
  position: Omit<TrackedPosition, "symbol" | "sl" | "tp"> | null,
  hasStop: boolean,
): void => store.noteVenuePosition(venue, symbol, position, hasStop);
export const positionOf = (symbol: string): TrackedPosition | null => store.positionOf(symbol);
export const noteProtective = (symbol: string, sl?: number | null, tp?: number | null): void =>
  store.noteProtective(symbol, sl, tp);
export const cancelOrder = (symbol: string, orderId: string): Promise<unknown> =>
  store.cancelOrder(symbol, orderId);
export const cancelAllFor = (symbol: string): Promise<unknown> => store.cancelAllFor(symbol);
export const flattenSymbol = (symbol: string): Promise<unknown> => store.flattenSymbol(symbol);
export const closeFraction = (
  symbol: string,
  fraction: number,
  qtyStep: number,
): Promise<unknown> => store.closeFraction(symbol, fraction, qtyStep);
