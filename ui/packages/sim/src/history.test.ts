import { describe, expect, it } from "vitest";
import {
  EPOCH_2020,
  INCREMENTAL_BUFFER_MS,
  foldTrades,
  syncHistory,
  toTradePayload,
  type HistoryIo,
  type IncomeRow,
  type RawTrade,
  type SyncMeta,
  type TradePayload,
} from "./history";

let nextId = 1;
function fill(side: string, qty: number, price: number, time: number, pnl = 0, fee = 0): RawTrade {
  return {
    id: nextId++,
    side,
    qty: String(qty),
    price: String(price),
    commission: String(fee),
    realizedPnl: String(pnl),
    time,
  };
}

describe("foldTrades", () => {
  it("groups buys and sells into one closed long with its prices, profit and times", () => {
    const trades = [
      fill("BUY", 1, 100, 1000, 0, 0.05),
      fill("BUY", 1, 110, 2000, 0, 0.05),
      fill("SELL", 2, 120, 5000, 30, 0.1),
    ];
    const { closed, carry } = foldTrades("BTCUSDT", trades, null);
    expect(carry).toBeNull();
    expect(closed).toHaveLength(1);
    const p = closed[0]!;
    expect(p).toMatchObject({ symbol: "BTCUSDT", side: "LONG", entry: 105, exit: 120, qty: 2 });
    expect(p.openingTrades).toHaveLength(2);
    expect(p.closingTrades).toHaveLength(1);
    expect(p.pnlUsd).toBeCloseTo(29.8, 12);
    expect(p.pnlPct).toBeCloseTo((15 / 105) * 100, 12);
    expect([p.openTime, p.closeTime]).toEqual([1000, 5000]);
  });

  it("closes the long and opens a short when one fill turns the position through zero", () => {
    const { closed, carry } = foldTrades(
      "ETHUSDT",
      [fill("BUY", 1, 100, 1000, 0, 0.3), fill("SELL", 1.5, 90, 2000, -10, 0.6)],
      null,
    );
    expect(closed).toHaveLength(1);
    // Only the one unit that was long is closed; the fee of the turning fill is shared.
    expect(closed[0]).toMatchObject({ side: "LONG", entry: 100, exit: 90, qty: 1 });
    expect(closed[0]!.pnlUsd).toBeCloseTo(-10 - 0.3 - 0.4, 12);
    expect(carry).toMatchObject({ side: "SHORT", netQty: -0.5, openTime: 2000 });
    expect(carry!.openingTrades.map((t) => [t.qty, Number(t.commission), t.realizedPnl])).toEqual([
      ["0.5", expect.closeTo(0.2, 12), "0"],
    ]);

    // The carried short closes in the next run, at its own size.
    const next = foldTrades("ETHUSDT", [fill("BUY", 0.5, 80, 3000, 5, 0.1)], carry);
    expect(next.carry).toBeNull();
    expect(next.closed[0]).toMatchObject({ side: "SHORT", entry: 90, exit: 80, qty: 0.5 });
    expect(next.closed[0]!.pnlPct).toBeCloseTo((10 / 90) * 100, 12);
    expect(next.closed[0]!.pnlUsd).toBeCloseTo(5 - 0.2 - 0.1, 12);
  });

  it("writes a turning fill's shares without the noise of binary sums", () => {
    const { carry } = foldTrades(
      "ETHUSDT",
      [fill("SELL", 0.1, 2000, 1000, 0, 0.08), fill("BUY", 0.15, 1900, 2000, 10, 0.114)],
      null,
    );
    // -0.1 + 0.15 is 0.04999999999999999 in binary.
    expect(carry!.openingTrades.map((t) => [t.qty, t.commission])).toEqual([["0.05", "0.038"]]);
  });

  it("carries an open position and does not change the carry it was given", () => {
    const first = foldTrades("X", [fill("SELL", 2, 50, 1000)], null);
    expect(first.closed).toEqual([]);
    const before = JSON.stringify(first.carry);
    const second = foldTrades("X", [fill("BUY", 1, 45, 2000, 5)], first.carry);
    expect(JSON.stringify(first.carry)).toBe(before);
    expect(second.carry).toMatchObject({ side: "SHORT", netQty: -1 });
    expect(second.carry!.closingTrades).toHaveLength(1);
  });
});

describe("toTradePayload", () => {
  it("writes the journal row keyed by symbol and opening time", () => {
    const { closed } = foldTrades(
      "SOLUSDT",
      [fill("SELL", 2, 100, 1_000, 0, 0), fill("BUY", 2, 98, 62_600, 4, 0)],
      null,
    );
    const row = toTradePayload(closed[0]!);
    expect(row).toMatchObject({
      extId: "bnc_SOLUSDT_1000",
      symbol: "SOLUSDT",
      side: "SHORT",
      entry: 100,
      exit: 98,
      sizeUsd: 200,
      pnlUsd: 4,
      pnlPct: 2,
      openTime: 1000,
      closeTime: 62_600,
      holdSec: 62,
      tags: "binance",
    });
    expect(Object.keys(row.fills.opening[0]!)).toEqual([
      "id",
      "side",
      "qty",
      "price",
      "commission",
      "realizedPnl",
      "time",
    ]);
  });
});

/** An exchange account with fixed income rows and fills, recording what the sync asked and posted. */
function account(income: IncomeRow[], fills: Record<string, RawTrade[]>) {
  const asked: string[] = [];
  const posted: TradePayload[] = [];
  const io: HistoryIo = {
    // Binance's documented windows: between the start and the end; without an end, this venue
    // keeps to the seven days after the start, so a sync that leaves out the end misses rows.
    income: async (start, end) => {
      asked.push(`income ${start}`);
      const to = (end as number | undefined) ?? start + 7 * 86_400_000;
      return income.filter((r) => r.time >= start && r.time <= to).slice(0, 1000);
    },
    userTrades: async (symbol, fromId) => {
      asked.push(`trades ${symbol} ${fromId}`);
      return (fills[symbol] ?? []).filter((t) => t.id >= fromId).slice(0, 1000);
    },
    post: async (p) => {
      posted.push(p);
    },
  };
  return { io, asked, posted };
}

describe("syncHistory", () => {
  const day = 1_700_000_000_000;

  it("reads everything from 2020 on the first sync, pages full pages, and resumes without reposting", async () => {
    // 1500 fills of one symbol: 750 round trips of buy 1, sell 1, then one open buy.
    const fills: RawTrade[] = [];
    for (let i = 0; i < 750; i++) {
      fills.push({ ...fill("BUY", 1, 100, day + i * 10), id: 2 * i });
      fills.push({ ...fill("SELL", 1, 101, day + i * 10 + 5, 1), id: 2 * i + 1 });
    }
    fills.push({ ...fill("BUY", 1, 100, day + 9000), id: 1500 });
    const income: IncomeRow[] = Array.from({ length: 1200 }, (_, i) => ({
      symbol: i % 2 ? "BTCUSDT" : "",
      time: day + i,
    }));
    const acct = account(income, { BTCUSDT: fills });
    const progress: string[] = [];
    const empty: SyncMeta = { lastIncomeMs: 0, symbols: {} };

    const run = await syncHistory(acct.io, empty, day + 10_000, (s) => progress.push(s));
    expect(empty).toEqual({ lastIncomeMs: 0, symbols: {} });
    expect(acct.asked).toEqual([
      `income ${EPOCH_2020}`,
      `income ${day + 1000}`,
      "trades BTCUSDT 0",
      "trades BTCUSDT 1000",
    ]);
    expect(progress).toEqual(["BTCUSDT"]);
    expect(run.positionsSynced).toBe(750);
    expect(run.symbolsChecked).toBe(1);
    expect(acct.posted.map((p) => p.extId).slice(0, 2)).toEqual([
      `bnc_BTCUSDT_${day}`,
      `bnc_BTCUSDT_${day + 10}`,
    ]);
    expect(run.meta.lastIncomeMs).toBe(day + 10_000);
    expect(run.meta.symbols.BTCUSDT!.lastId).toBe(1500);
    expect(run.meta.symbols.BTCUSDT!.carry).toMatchObject({ side: "LONG", netQty: 1 });

    // Nothing changed on the exchange: the next sync looks one day back and posts nothing.
    acct.asked.length = 0;
    acct.posted.length = 0;
    const again = await syncHistory(acct.io, run.meta, day + 20_000);
    expect(acct.asked[0]).toBe(`income ${day + 10_000 - INCREMENTAL_BUFFER_MS}`);
    expect(acct.asked).toContain("trades BTCUSDT 1501");
    expect(again.positionsSynced).toBe(0);
    expect(again.meta.symbols.BTCUSDT).toEqual(run.meta.symbols.BTCUSDT);

    // The open buy is sold later: exactly that position is posted.
    fills.push({ ...fill("SELL", 1, 105, day + 30_000, 5), id: 1501 });
    acct.posted.length = 0;
    const later = await syncHistory(acct.io, again.meta, day + 40_000);
    expect(later.positionsSynced).toBe(1);
    expect(acct.posted[0]).toMatchObject({ extId: `bnc_BTCUSDT_${day + 9000}`, pnlUsd: 5 });
    expect(later.meta.symbols.BTCUSDT).toEqual({ lastId: 1501, carry: null });
  });

  it("checks only the symbols with income since the cutoff, in order of first appearance", async () => {
    const meta: SyncMeta = { lastIncomeMs: day, symbols: {} };
    const cutoff = day - INCREMENTAL_BUFFER_MS;
    const acct = account(
      [
        { symbol: "ETHUSDT", time: cutoff + 1 },
        { symbol: "BTCUSDT", time: cutoff + 2 },
        { symbol: "ETHUSDT", time: cutoff + 3 },
      ],
      {},
    );
    const run = await syncHistory(acct.io, meta, day + 1);
    expect(acct.asked).toEqual([`income ${cutoff}`, "trades ETHUSDT 0", "trades BTCUSDT 0"]);
    // Symbols without new fills keep no cursor.
    expect(run).toEqual({
      meta: { lastIncomeMs: day + 1, symbols: {} },
      positionsSynced: 0,
      symbolsChecked: 2,
    });
  });

  it("rejects when a command fails, leaving the meta it was given untouched", async () => {
    const meta: SyncMeta = { lastIncomeMs: day, symbols: { X: { lastId: 4, carry: null } } };
    const io: HistoryIo = {
      income: async () => [{ symbol: "X", time: day }],
      userTrades: async () => {
        throw new Error("API keys are not set");
      },
      post: async () => {},
    };
    await expect(syncHistory(io, meta, day + 1)).rejects.toThrow("API keys are not set");
    expect(meta).toEqual({ lastIncomeMs: day, symbols: { X: { lastId: 4, carry: null } } });
  });
});
