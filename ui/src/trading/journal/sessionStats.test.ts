// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { setApiToken } from "../../services/api";
import { installFakeIpc } from "../../shared/ipcFake";
import { connectServiceRequest } from "../../shared/serviceRequest";
import { recordEntryFill } from "../entrySlippage";
import { recordMarketOrderPrice } from "../marketReference";
import { recordEntryOpen } from "../position/positionRisk";
import {
  journalRow,
  onTradeClosed,
  startSessionStats,
  type SessionStatsDeps,
  type TradeClosed,
} from "./sessionStats";

const T0 = 1_700_000_000_000;

const close = (over: Partial<TradeClosed> = {}): TradeClosed => ({
  symbol: "BTCUSDT",
  rp: 5,
  closeSide: "SELL",
  lastFillQty: 0.5,
  lastFillPrice: 110,
  avgPrice: 110,
  commission: 0.02,
  ts: T0,
  ...over,
});

describe("journalRow", () => {
  it.each([
    // LONG: entry = exit - rp / qty.
    [close(), "LONG", { entry: 100, sizeUsd: 55, extId: `t-BTCUSDT-${T0}-500` }],
    // SHORT: entry = exit + rp / qty (a losing short closed above its entry); a loss keeps its
    // sign in the extId.
    [
      close({ closeSide: "BUY", rp: -2, lastFillQty: 2, lastFillPrice: 50 }),
      "SHORT",
      { entry: 49, sizeUsd: 100, pnlPct: -2, extId: `t-BTCUSDT-${T0}--200` },
    ],
    // No quantity: the exit stands for the entry and nothing is divided by zero.
    [close({ lastFillQty: 0 }), "LONG", { entry: 110, sizeUsd: 0, pnlPct: 0 }],
    // Halves round upward, also below zero.
    [close({ rp: -0.125 }), "LONG", { extId: `t-BTCUSDT-${T0}--12`, entry: 110.25 }],
  ] as const)("%# %s", (p, side, want) => {
    const row = journalRow(p, side, null, null, null);
    expect(row).toMatchObject({ side, exit: p.lastFillPrice, pnlUsd: p.rp, tags: "terminal" });
    expect(row).toMatchObject(want);
    expect(row.pnlPct).toBeCloseTo(
      p.lastFillQty === 0 ? 0 : (p.rp / (p.lastFillQty * p.lastFillPrice)) * 100,
      9,
    );
    expect(row).toMatchObject({ rMultiple: null, openTime: null, holdSec: null });
  });

  it("carries the slippages, the risk basis and the messenger flag", () => {
    const row = journalRow(
      close(),
      "LONG",
      { usd: 0.1, bps: 9 },
      { usd: -0.2, bps: -20 },
      { rMultiple: 1.5, initialStop: 98, openTime: T0 - 60_000, holdSec: 60 },
      true,
    );
    expect(row).toMatchObject({
      exitSlippageUsd: 0.1,
      exitSlippageBps: 9,
      entrySlippageUsd: -0.2,
      entrySlippageBps: -20,
      rMultiple: 1.5,
      initialStop: 98,
      openTime: T0 - 60_000,
      holdSec: 60,
      notifyTelegram: true,
    });
  });
});

describe("a closed trade", () => {
  function deps(over: Partial<SessionStatsDeps> = {}) {
    const posted: unknown[] = [];
    const d: SessionStatsDeps = {
      hasSession: () => true,
      post: (row) => {
        posted.push(row);
        return Promise.resolve();
      },
      notifyTelegram: () => false,
      playFilled: vi.fn(),
      playRejected: vi.fn(),
      ...over,
    };
    return { d, posted };
  }

  it.each([
    // rp, cue: a close within a dollar of zero is silent.
    [0.8, null],
    [1.2, "filled"],
    [-3, "rejected"],
    [-1, null],
  ] as const)("rp %s sounds %s", (rp, cue) => {
    const { d } = deps();
    onTradeClosed(close({ symbol: "CUEUSDT", rp }), d);
    expect(d.playFilled).toHaveBeenCalledTimes(cue === "filled" ? 1 : 0);
    expect(d.playRejected).toHaveBeenCalledTimes(cue === "rejected" ? 1 : 0);
  });

  it.each([
    ["no fill price", close({ symbol: "NOPUSDT", lastFillPrice: 0 }), true],
    ["no session", close({ symbol: "NOPUSDT" }), false],
  ] as const)("with %s posts nothing, yet cheers and sounds", (_, p, session) => {
    const { d, posted } = deps({ hasSession: () => session });
    const won = vi.fn();
    window.addEventListener("ht:trade-won", won);
    onTradeClosed(p, d);
    window.removeEventListener("ht:trade-won", won);
    expect(posted).toEqual([]);
    expect(d.playFilled).toHaveBeenCalledTimes(1);
    expect(won).toHaveBeenCalledTimes(1);
    expect((won.mock.calls[0]?.[0] as CustomEvent).detail).toEqual({ rp: 5, symbol: "NOPUSDT" });
  });
});

describe("startSessionStats", () => {
  afterEach(() => {
    connectServiceRequest(null);
    setApiToken(null);
  });

  it("posts each core close once with what the terminal captured at entry", async () => {
    const fake = installFakeIpc({});
    const posts: Array<{ path: string; body: Record<string, unknown> }> = [];
    connectServiceRequest((path, init) => {
      posts.push({ path, body: JSON.parse(String(init?.body)) as Record<string, unknown> });
      return Promise.resolve({ ok: true });
    });
    setApiToken("token");
    startSessionStats();
    startSessionStats(); // a second start must not post twice

    // Entry: 1 ETH at 100 with the stop at 95, sent at market against 99.9, filled at 100.
    recordEntryOpen("ETHUSDT", 1, 100, 95, T0 - 90_000, true);
    recordEntryFill("ETHUSDT", 1, 99.9, 100, "BUY", true);
    // The close: a market SELL sent against 110.1 and filled at 110.
    recordMarketOrderPrice("ETHUSDT", 110.1, 1, false);
    fake.emit("tradeClosed", {
      symbol: "ETHUSDT",
      rp: 10,
      closeSide: "SELL",
      lastFillQty: 1,
      lastFillPrice: 110,
      avgPrice: 110,
      commission: 0.04,
      ts: T0,
    });
    fake.uninstall();
    await Promise.resolve();
    expect(posts).toHaveLength(1);
    const { path, body } = posts[0]!;
    expect(path).toBe("/trades");
    expect(body).toMatchObject({
      extId: `t-ETHUSDT-${T0}-1000`,
      side: "LONG",
      entry: 100,
      rMultiple: 2,
      openTime: T0 - 90_000,
      holdSec: 90,
      tags: "terminal",
      notifyTelegram: false,
    });
    expect(body.exitSlippageUsd as number).toBeCloseTo(0.1, 9);
    expect(body.entrySlippageUsd as number).toBeCloseTo(0.1, 9);
  });
});
