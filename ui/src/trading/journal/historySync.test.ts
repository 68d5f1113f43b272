import { describe, expect, it } from "vitest";
import { EPOCH_2020, type RawTrade, type TradePayload } from "@halvern/sim";
import {
  HISTORY_SYNC_KEY,
  readSyncMeta,
  syncBinanceHistory,
  type HistorySyncIo,
} from "./historySync";

const T0 = 1_700_000_000_000;

const fill = (id: number, side: string, qty: number, price: number, rp = 0): RawTrade => ({
  id,
  side,
  qty: String(qty),
  price: String(price),
  commission: "0.01",
  realizedPnl: String(rp),
  time: T0 + id * 1000,
});

/** The account as the core reads it: income rows and each symbol's fills, paged as Binance
 *  does; `failing` makes the user-trades command fail. */
function account(stored: Record<string, string> = {}) {
  const data = new Map(Object.entries(stored));
  const fills: Record<string, RawTrade[]> = {
    BTCUSDT: [fill(1, "BUY", 1, 100), fill(2, "SELL", 1, 110, 10)],
    ETHUSDT: [fill(3, "SELL", 2, 50), fill(4, "BUY", 2, 45, 10), fill(5, "BUY", 1, 46)],
  };
  const calls: Array<[string, Record<string, unknown>]> = [];
  const posted: TradePayload[] = [];
  const state = { failing: false };
  const io: HistorySyncIo = {
    invoke: <T>(command: string, args: Record<string, unknown>) => {
      calls.push([command, args]);
      if (command === "binance_income") {
        const from = args.startTime as number;
        const to = args.endTime as number;
        const rows = [
          { symbol: "BTCUSDT", time: T0 + 2000, income: "10" },
          { symbol: "ETHUSDT", time: T0 + 4000, income: "10" },
        ].filter((r) => r.time >= from && r.time <= to);
        return Promise.resolve(rows as T);
      }
      if (state.failing) return Promise.reject("binance 500: down (code=-1)");
      const symbol = args.symbol as string;
      const fromId = args.fromId as number;
      return Promise.resolve((fills[symbol] ?? []).filter((t) => t.id >= fromId) as T);
    },
    post: (payload) => {
      posted.push(payload);
      return Promise.reject(new Error("a failed post is ignored"));
    },
    storage: {
      getItem: (k) => data.get(k) ?? null,
      setItem: (k, v) => void data.set(k, v),
    },
    now: () => T0 + 10_000,
  };
  return { io, calls, posted, state, data, fills };
}

describe("syncBinanceHistory", () => {
  it("posts the closed positions once and goes on from its cursor", async () => {
    const a = account();
    const messages: string[] = [];
    const first = await syncBinanceHistory((m) => messages.push(m), a.io);
    expect(first).toEqual({ positionsSynced: 2, symbolsChecked: 2 });
    expect(messages).toEqual([
      "First sync — loading full history…",
      "Syncing BTCUSDT…",
      "Syncing ETHUSDT…",
    ]);
    expect(a.calls[0]).toEqual([
      "binance_income",
      { symbol: null, startTime: EPOCH_2020, endTime: T0 + 10_000 },
    ]);
    expect(a.posted.map((p) => [p.extId, p.side, p.tags])).toEqual([
      [`bnc_BTCUSDT_${T0 + 1000}`, "LONG", "binance"],
      [`bnc_ETHUSDT_${T0 + 3000}`, "SHORT", "binance"],
    ]);

    // Nothing new: nothing posted, and each symbol is asked only past its last id.
    a.posted.length = 0;
    a.calls.length = 0;
    messages.length = 0;
    expect(await syncBinanceHistory((m) => messages.push(m), a.io)).toEqual({
      positionsSynced: 0,
      symbolsChecked: 2,
    });
    expect(messages[0]).toBe("Checking for new trades…");
    expect(a.posted).toEqual([]);
    expect(a.calls).toContainEqual(["binance_user_trades", { symbol: "ETHUSDT", fromId: 6 }]);

    // The long left open on ETH closes later: one position, folded with what was carried.
    a.fills.ETHUSDT!.push(fill(6, "SELL", 1, 50, 4));
    await syncBinanceHistory(() => {}, a.io);
    expect(a.posted.map((p) => [p.extId, p.side])).toEqual([[`bnc_ETHUSDT_${T0 + 5000}`, "LONG"]]);
  });

  it("leaves the stored cursor as it was when a command fails", async () => {
    const a = account();
    await syncBinanceHistory(() => {}, a.io);
    const before = a.data.get(HISTORY_SYNC_KEY);
    a.state.failing = true;
    await expect(syncBinanceHistory(() => {}, a.io)).rejects.toBe("binance 500: down (code=-1)");
    expect(a.data.get(HISTORY_SYNC_KEY)).toBe(before);
  });

  it.each([
    ["not JSON", "{"],
    ["a list", "[]"],
    ["no time", '{"symbols":{}}'],
    ["symbols as a list", '{"lastIncomeMs":5,"symbols":[]}'],
  ])("reads a cursor that is %s as a first sync", (_, text) => {
    expect(readSyncMeta({ getItem: () => text })).toEqual({ lastIncomeMs: 0, symbols: {} });
  });
});
