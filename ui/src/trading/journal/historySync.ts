// The terminal's Binance USD-M history sync: the account's fills, read through the core with the
// key on this machine, folded into closed positions by the rules the service folds them with, and
// posted to the shared journal. The cursor in local storage makes each sync go on where the last
// one stopped; it belongs to this machine.

import {
  syncHistory,
  type IncomeRow,
  type RawTrade,
  type SymbolCursor,
  type SyncMeta,
  type TradePayload,
} from "@halvern/sim";
import { invoke } from "../../shared/ipc";
import { serviceRequest } from "../../shared/serviceRequest";

export const HISTORY_SYNC_KEY = "ht.bncHistorySync.v1";

const fresh = (): SyncMeta => ({ lastIncomeMs: 0, symbols: {} });

/** The stored cursor; anything unreadable starts afresh. */
export function readSyncMeta(storage: Pick<Storage, "getItem"> = localStorage): SyncMeta {
  try {
    const v: unknown = JSON.parse(storage.getItem(HISTORY_SYNC_KEY) ?? "null");
    if (typeof v !== "object" || v === null) return fresh();
    const { lastIncomeMs, symbols } = v as Record<string, unknown>;
    if (typeof lastIncomeMs !== "number" || !Number.isFinite(lastIncomeMs)) return fresh();
    if (typeof symbols !== "object" || symbols === null || Array.isArray(symbols)) return fresh();
    return { lastIncomeMs, symbols: symbols as Record<string, SymbolCursor> };
  } catch {
    return fresh();
  }
}

export interface HistorySyncIo {
  invoke: <T>(command: string, args: Record<string, unknown>) => Promise<T>;
  post: (payload: TradePayload) => Promise<unknown>;
  storage: Pick<Storage, "getItem" | "setItem">;
  now: () => number;
}

const defaultIo: HistorySyncIo = {
  invoke: (command, args) => invoke(command, args),
  post: (payload) => serviceRequest("/trades", { method: "POST", body: JSON.stringify(payload) }),
  get storage() {
    return localStorage;
  },
  now: Date.now,
};

const rows = <T>(reply: unknown): T[] => (Array.isArray(reply) ? (reply as T[]) : []);

/**
 * Posts the positions closed since the last sync and moves the cursor on. A failing core command
 * rejects the whole sync and leaves the stored cursor as it was; a failed post is not retried
 * (the service upserts, so a later full sync can bring it back).
 */
export async function syncBinanceHistory(
  onProgress: (message: string) => void,
  io: HistorySyncIo = defaultIo,
): Promise<{ positionsSynced: number; symbolsChecked: number }> {
  const meta = readSyncMeta(io.storage);
  onProgress(
    meta.lastIncomeMs === 0 ? "First sync — loading full history…" : "Checking for new trades…",
  );
  const result = await syncHistory(
    {
      income: async (startTime, endTime) =>
        rows<IncomeRow>(await io.invoke("binance_income", { symbol: null, startTime, endTime })),
      userTrades: async (symbol, fromId) =>
        rows<RawTrade>(await io.invoke("binance_user_trades", { symbol, fromId })),
      post: async (payload) => {
        await io.post(payload).catch(() => {});
      },
    },
    meta,
    io.now(),
    (symbol) => onProgress(`Syncing ${symbol}…`),
  );
  try {
    io.storage.setItem(HISTORY_SYNC_KEY, JSON.stringify(result.meta));
  } catch {
    // Storage full or blocked: the next sync starts from the cursor it can read.
  }
  return { positionsSynced: result.positionsSynced, symbolsChecked: result.symbolsChecked };
}
