import { describe, expect, it } from "vitest";
import {
  CLOSE_SYNC_KEY,
  FIRST_LOOK_BACK_MS,
  syncMissedCloses,
  type CloseSyncIo,
} from "./closeSync";
import type { LiveJournalRow } from "./sessionStats";

const NOW = 1_700_000_000_000;
const LAST_START = NOW - 3_600_000;

const fill = (id: number, side: string, qty: number, price: number, rp: number, time: number) => ({
  id,
  side,
  qty: String(qty),
  price: String(price),
  commission: "0.01",
  realizedPnl: String(rp),
  time,
});

/** The venue's fills and the journal's rows as the core and the service answer for them. */
function world(
  journal: Partial<LiveJournalRow>[],
  stored: string | null = JSON.stringify({ sinceMs: LAST_START }),
) {
  const data = new Map<string, string>();
  if (stored !== null) data.set(CLOSE_SYNC_KEY, stored);
  const fills = {
    // A stop that filled while the terminal was closed, and the entry before it.
    BTCUSDT: [
      fill(7, "BUY", 1, 100, 0, LAST_START - 60_000),
      fill(8, "SELL", 1, 97, -3, NOW - 600_000),
    ],
    // A short's target, already in the journal from the live feed with its own clock.
    ETHUSDT: [fill(20, "BUY", 2, 45, 10, NOW - 300_000)],
  };
  const incomes = [
    { symbol: "BTCUSDT", income: "-3", time: NOW - 600_000, tradeId: "8" },
    { symbol: "ETHUSDT", income: "10", time: NOW - 300_000, tradeId: "20" },
  ];
  const posted: LiveJournalRow[] = [];
  const calls: Record<string, unknown>[] = [];
  const io: CloseSyncIo = {
    invoke: <T>(command: string, args: Record<string, unknown>) => {
      calls.push({ command, ...args });
      if (command === "binance_income") {
        const from = args.startTime as number;
        const to = args.endTime as number;
        return Promise.resolve(incomes.filter((r) => r.time >= from && r.time <= to) as T);
      }
      const list = fills[args.symbol as keyof typeof fills] ?? [];
      return Promise.resolve(list.filter((f) => f.id >= (args.fromId as number)) as T);
    },
    journal: () => Promise.resolve({ trades: journal, nextCursor: null }),
    post: (row) => {
      posted.push(row);
      return Promise.resolve();
    },
    storage: {
      getItem: (k) => data.get(k) ?? null,
      setItem: (k, v) => void data.set(k, v),
    },
    now: () => NOW,
  };
  return { io, posted, calls, cursor: () => data.get(CLOSE_SYNC_KEY) };
}

describe("the closes made while the terminal was closed", () => {
  it("are posted once as the live feed's rows; one the journal holds is left alone", async () => {
    const w = world([
      { extId: "t-ETHUSDT-x", symbol: "ETHUSDT", pnlUsd: 10, closeTime: NOW - 300_000 + 1_500 },
    ]);
    expect(await syncMissedCloses(w.io)).toBe(1);
    expect(w.posted).toHaveLength(1);
    expect(w.posted[0]).toMatchObject({
      extId: `t-BTCUSDT-${NOW - 600_000}--300`,
      symbol: "BTCUSDT",
      side: "LONG",
      entry: 100,
      exit: 97,
      pnlUsd: -3,
      closeTime: NOW - 600_000,
      tags: "terminal",
    });
    expect(JSON.parse(w.cursor()!)).toEqual({ sinceMs: NOW });
    expect(w.calls[0]).toMatchObject({ command: "binance_income", startTime: LAST_START });
  });

  it("are not posted again when the journal has them under their extId", async () => {
    const w = world([
      { extId: `t-BTCUSDT-${NOW - 600_000}--300` },
      { extId: "t-e", symbol: "ETHUSDT", pnlUsd: 10, closeTime: NOW - 300_000 },
    ]);
    expect(await syncMissedCloses(w.io)).toBe(0);
    expect(w.posted).toHaveLength(0);
  });

  it("look back a week on a first start, and keep the cursor when a post fails", async () => {
    const w = world([], null);
    w.io.post = () => Promise.reject(new Error("service 502"));
    await expect(syncMissedCloses(w.io)).rejects.toThrow("service 502");
    expect(w.calls[0]).toMatchObject({ startTime: NOW - FIRST_LOOK_BACK_MS });
    expect(w.cursor()).toBeUndefined();
  });
});
