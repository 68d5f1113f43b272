// The resting orders of the live Binance USD-M account across every symbol: rebuilt whole from
// the core's 7-second `openOrdersSnapshot` (so an order whose closing frame was lost disappears
// within one period) and kept current by `orderUpdate` frames in between. It listens in both
// trade modes; the lists read it only in real mode.

import { listen } from "../../shared/ipc";
import { conditionalOrders } from "../session/sessionRules";
import {
  applyOrderFrame,
  isStopEntryId,
  newestFirst,
  readSnapshotRows,
  snapshotOrders,
  type RealOrder,
} from "./openOrdersModel";

/** A row of a conditional order: a position's stop or take profit, or a stop entry. */
const isConditionalRow = (r: RealOrder): boolean =>
  r.protective === true || isStopEntryId(r.orderId);

export class RealOrderStore {
  private map = new Map<string, RealOrder>();
  private readonly listeners = new Set<() => void>();
  private started = false;

  constructor(
    private readonly on: typeof listen = listen,
    private readonly now: () => number = Date.now,
  ) {}

  start(): void {
    if (this.started) return;
    this.started = true;
    try {
      this.on<unknown>("orderUpdate", (p) => {
        applyOrderFrame(this.map, p, this.now());
        this.notify();
      });
      // Between snapshots, a symbol's full set of conditional orders (sent when its position is
      // re-read, as after every protective edit) replaces that symbol's conditional rows.
      this.on<unknown>("algoOrdersUpdate", (p) => {
        if (typeof p !== "object" || p === null) return;
        const { symbol, orders } = p as Record<string, unknown>;
        if (typeof symbol !== "string" || symbol === "") return;
        const held = this.map;
        const fresh = conditionalOrders(
          symbol,
          orders,
          new Map([...held].map(([id, r]) => [id, r.createdAt])),
          this.now(),
          undefined,
        ).rows;
        const next = new Map(
          [...held].filter(([, r]) => r.symbol !== symbol || !isConditionalRow(r)),
        );
        for (const r of fresh) next.set(r.orderId, { ...r, protective: !isStopEntryId(r.orderId) });
        this.map = next;
        this.notify();
      });
      this.on<unknown>("openOrdersSnapshot", (p) => {
        const held = this.map;
        const rows = snapshotOrders(
          readSnapshotRows(p),
          (id) => held.get(id)?.createdAt,
          this.now(),
        );
        this.map = new Map(rows.map((r) => [r.orderId, r]));
        this.notify();
      });
    } catch {
      // No event bus outside the desktop shell.
    }
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  realOrders(): RealOrder[] {
    return newestFirst(this.map.values());
  }

  private notify(): void {
    for (const l of [...this.listeners]) l();
  }
}

const store = new RealOrderStore();

export const startRealOrderStore = (): void => store.start();
export const subscribeRealOrders = (listener: () => void): (() => void) =>
  store.subscribe(listener);
export const realOrders = (): RealOrder[] => store.realOrders();
export { applyOrderFrame };
