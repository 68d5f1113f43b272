// The window's paper account: the fill engine's state kept under "ht.virtual.v1", its listeners,
// the last price of every symbol, and the sync with our service, which is authoritative for a
// signed-in trader: every mutating command is mirrored to POST "/virtual/cmd" and the whole
// state is pulled from GET "/virtual" every 7 s; each answer replaces the local state. The local
// engine carries on alone offline and gives instant feedback between syncs. A market order the
// service dropped at its symbol's first price (past what the balance allows) reaches the trader
// as a notification with the service's text, once, in each window that held it; so does a command
// the service refuses.

import { tr } from "@halvern/ui";
import { pushGlobal, type NotifInput } from "../../services/notifications";
import { api, ApiError, getApiToken } from "../../services/api";
import { getMode, subscribeMode, type TradeModeValue } from "../../prefs/tradeMode";
import {
  adoptableState,
  applyCommand,
  DEFAULT_BALANCE,
  type EngineContext,
  equityOf,
  feedOn,
  freshState,
  isReadCommand,
  positionOf,
  readState,
  unrealizedOf,
  type VOrder,
  type VPosition,
  type VState,
} from "./paperEngine";

export const VIRTUAL_KEY = "ht.virtual.v1";
export const SYNC_INTERVAL_MS = 7000;
// Without a fill, open profit is announced at most this often (prints come hundreds a second).
const QUIET_NOTIFY_MS = 250;

export interface VirtualDeps {
  storage: Pick<Storage, "getItem" | "setItem">;
  now: () => number;
  getMode: () => TradeModeValue;
  subscribeMode: (fn: () => void) => () => void;
  token: () => string | null;
  request: (path: string, init?: RequestInit) => Promise<unknown>;
  setInterval: (fn: () => void, ms: number) => unknown;
  notify: (note: NotifInput) => void;
}

/** One order the service dropped, as its answers list them under "dropped". */
interface DroppedOrder {
  orderId: string;
  symbol: string;
  reason: string;
}

function droppedOrders(raw: unknown): DroppedOrder[] {
  if (!Array.isArray(raw)) return [];
  return raw.filter(
    (d): d is DroppedOrder =>
      typeof d === "object" &&
      d !== null &&
      typeof (d as DroppedOrder).orderId === "string" &&
      typeof (d as DroppedOrder).symbol === "string" &&
      typeof (d as DroppedOrder).reason === "string",
  );
}

export type VirtualAccount = ReturnType<typeof createVirtualAccount>;

export function createVirtualAccount(deps: VirtualDeps) {
  let counter = 0;
  const ctx: EngineContext = {
    state: load(),
    lastPrice: new Map(),
    now: deps.now,
    nextOrderId: () => `v${++counter}-${deps.now()}`,
  };
  const listeners = new Set<() => void>();
  let lastQuietNotify = -Infinity;
  let pulling = false;
  let syncStarted = false;

  function load(): VState {
    try {
      const raw = deps.storage.getItem(VIRTUAL_KEY);
      return raw === null ? freshState() : readState(JSON.parse(raw));
    } catch {
      return freshState();
    }
  }

  function notify(): void {
    for (const l of [...listeners]) l();
  }

  function commit(): void {
    try {
      deps.storage.setItem(VIRTUAL_KEY, JSON.stringify(ctx.state));
    } catch {
      // The state lives on in memory until the window closes.
    }
    notify();
  }

  function adopt(answer: unknown): void {
    const raw =
      typeof answer === "object" && answer !== null
        ? (answer as { state?: unknown; dropped?: unknown })
        : {};
    const next = adoptableState(raw.state);
    if (next === null) return;
    // Only orders this window held are news here: an earlier drop was told when it went.
    const held = new Set(ctx.state.orders.map((o) => o.orderId));
    ctx.state = next;
    commit();
    for (const d of droppedOrders(raw.dropped)) {
      if (!held.has(d.orderId) || next.orders.some((o) => o.orderId === d.orderId)) continue;
      deps.notify({
        kind: "reject",
        title: tr("Paper order dropped"),
        detail: d.reason,
        symbol: d.symbol,
      });
    }
  }

  function syncing(): boolean {
    return deps.getMode() === "virtual" && deps.token() !== null;
  }

  function mirror(cmd: string, args: Record<string, unknown>): void {
    if (!syncing()) return;
    deps
      .request("/virtual/cmd", { method: "POST", body: JSON.stringify({ cmd, args }) })
      .then(adopt, (failure: unknown) => {
        // Offline, the local change stays and the next pull brings the service's view. A
        // refusal is the service's word on this command: the trader reads why, and the account
        // goes back to the service's at once.
        if (!(failure instanceof ApiError) || failure.status < 400 || failure.status > 499) return;
        deps.notify({
          kind: "reject",
          title: tr("Paper order refused"),
          detail: failure.message,
          ...(typeof args.symbol === "string" ? { symbol: args.symbol } : {}),
        });
        pull();
      });
  }

  function pull(): void {
    if (pulling || !syncing()) return;
    pulling = true;
    deps
      .request("/virtual")
      .then(adopt, () => {
        // Offline: the local engine carries on.
      })
      .finally(() => {
        pulling = false;
      });
  }

  return {
    getVState: (): VState => ctx.state,
    subscribeVirtual(fn: () => void): () => void {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    equity: (): number => equityOf(ctx.state, ctx.lastPrice),
    lastPrice: (symbol: string): number | null => ctx.lastPrice.get(symbol) ?? null,
    positionFor: (symbol: string): VPosition | null => positionOf(ctx.state, symbol),
    ordersFor: (symbol: string): VOrder[] => ctx.state.orders.filter((o) => o.symbol === symbol),
    unrealizedPnl: (symbol: string): number => unrealizedOf(ctx.state, ctx.lastPrice, symbol),

    resetVirtual(startBalance: number = DEFAULT_BALANCE): void {
      ctx.state = freshState(startBalance);
      commit();
      mirror("reset", { startBalance });
    },

    /** One raw trade price of a symbol, in either mode; fills only in paper mode. */
    feedPrice(symbol: string, price: number): void {
      if (!(price > 0) || !Number.isFinite(price)) return;
      if (deps.getMode() !== "virtual") {
        ctx.lastPrice.set(symbol, price);
        return;
      }
      if (feedOn(ctx, symbol, price)) {
        commit();
        return;
      }
      const now = deps.now();
      if (now - lastQuietNotify >= QUIET_NOTIFY_MS) {
        lastQuietNotify = now;
        notify();
      }
    },

    /** The paper account's answer to a trading command, as the core would answer it. */
    vInvoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
      if (!isReadCommand(cmd)) mirror(cmd, args);
      const out = applyCommand(ctx, cmd, args);
      if (!out.ok) return Promise.reject(out.error);
      if (out.mutated) commit();
      return Promise.resolve(out.reply);
    },

    /** Pulls now and every 7 s, and at once on every switch to paper mode. Called at every
     *  sign-in of the window: the first call starts the timer, later ones only pull, so that a
     *  trader who signs in again sees the service's account without waiting for the next tick. */
    startVirtualSync(): void {
      if (syncStarted) {
        pull();
        return;
      }
      syncStarted = true;
      deps.subscribeMode(() => {
        if (deps.getMode() === "virtual") pull();
      });
      pull();
      deps.setInterval(pull, SYNC_INTERVAL_MS);
    },
  };
}

const account = createVirtualAccount({
  storage: {
    getItem: (k) => localStorage.getItem(k),
    setItem: (k, v) => localStorage.setItem(k, v),
  },
  now: () => Date.now(),
  getMode,
  subscribeMode,
  token: getApiToken,
  request: api,
  setInterval: (fn, ms) => window.setInterval(fn, ms),
  notify: pushGlobal,
});

/** The window's paper account, for the readers that take it as a dependency. */
export const paperAccount: VirtualAccount = account;

export const {
  getVState,
  subscribeVirtual,
  equity,
  lastPrice,
  positionFor,
  ordersFor,
  unrealizedPnl,
  resetVirtual,
  feedPrice,
  vInvoke,
  startVirtualSync,
} = account;
