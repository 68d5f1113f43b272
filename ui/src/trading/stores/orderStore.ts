// The window's all-symbol picture of positions and the protective levels the terminal asked for,
// with the order actions of the position and order lists. Real mode follows the core's
// `positionUpdate` events; switching the trade mode clears the picture, and paper mode ignores
// the live account. One store per window, started by its first reader and never stopped.

import { pushGlobal, type NotifInput } from "../../app/notifications";
import { subscribeMode, getMode, type TradeModeValue } from "../../app/tradeMode";
import { invoke, listen } from "../../shared/ipc";
import { announced, refusalNote } from "../session/tradeGateway";
import { paperInvoke } from "../session/paperRoute";
import { newestFirst, type TrackedOrder, type TrackedPosition } from "./openOrdersModel";

export interface OrderStoreDeps {
  mode: () => TradeModeValue;
  subscribeMode: (listener: () => void) => () => void;
  listen: typeof listen;
  /** Shows a refused action to the trader. */
  notify: (note: NotifInput) => void;
}

const windowDeps: OrderStoreDeps = { mode: getMode, subscribeMode, listen, notify: pushGlobal };

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export class OrderStore {
  private readonly orders = new Map<string, TrackedOrder>();
  private readonly positions = new Map<string, TrackedPosition>();
  private readonly listeners = new Set<() => void>();
  private started = false;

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

  allPositions(): TrackedPosition[] {
    return [...this.positions.values()]
      .filter((p) => p.size !== 0)
      .sort((a, b) => Math.abs(b.size * b.entry) - Math.abs(a.size * a.entry));
  }

  positionOf(symbol: string): TrackedPosition | null {
    const p = this.positions.get(symbol);
    return p !== undefined && p.size !== 0 ? p : null;
  }

  /** Records the levels a symbol's trading session asked for; null clears a level, an absent
   *  argument leaves it. Without a stored position there is nothing to mark. */
  noteProtective(symbol: string, sl?: number | null, tp?: number | null): void {
    const p = this.positions.get(symbol);
    if (p === undefined) return;
    const next = { ...p };
    if (sl !== undefined) next.sl = sl;
    if (tp !== undefined) next.tp = tp;
    if (next.sl === p.sl && next.tp === p.tp) return;
    this.positions.set(symbol, next);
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
      paper ? paperInvoke(command, args) : invoke(command, args),
    ).catch((e: unknown) => {
      this.deps.notify(refusalNote(command, String(args.symbol ?? ""), e));
      throw e;
    });
  }

  // Either mode starts from nothing: the live picture is rebuilt from the next events, and the
  // paper account (not part of this build) has no positions to copy.
  private applyMode(): void {
    this.orders.clear();
    this.positions.clear();
    this.notify();
  }

  private onPosition(payload: unknown): void {
    if (this.deps.mode() === "virtual") return;
    if (typeof payload !== "object" || payload === null) return;
    const p = payload as Record<string, unknown>;
    if (typeof p.symbol !== "string" || p.symbol === "") return;
    const size = num(p.size);
    if (size === 0) {
      this.positions.delete(p.symbol);
    } else {
      const held = this.positions.get(p.symbol);
      this.positions.set(p.symbol, {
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

const store = new OrderStore();

export const startOrderStore = (): void => store.start();
export const subscribeOrderStore = (listener: () => void): (() => void) =>
  store.subscribe(listener);
export const allOrders = (): TrackedOrder[] => store.allOrders();
export const allPositions = (): TrackedPosition[] => store.allPositions();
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
