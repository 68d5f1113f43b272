// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeIpc, type InstalledFakeIpc } from "../../shared/ipcFake";
import { tradeInvokeRaw, type RouteContext } from "./tradeGateway";

let fake: InstalledFakeIpc;

beforeEach(() => {
  fake = installFakeIpc({
    place_order: () => ({ orderId: "ht-1", slStatus: "pending_fill" }),
    cancel_all: () => null,
    get_leverage: () => 5,
    modify_limit: () => null,
  });
});
afterEach(() => fake.uninstall());

// What reached the paper account's shim, with the arguments it was given.
const paperCalls: Array<[string, Record<string, unknown>]> = [];
const ctx = (over: Partial<RouteContext>): RouteContext => ({
  paper: false,
  venue: "binance",
  spotAllowed: () => Promise.resolve(true),
  paperLossBlock: () => null,
  paperInvoke: (command, args) => {
    paperCalls.push([command, args]);
    return Promise.resolve({ orderId: "v1-1", slStatus: "ok" });
  },
  ...over,
});
beforeEach(() => {
  paperCalls.length = 0;
});

const ORDER = { symbol: "BTCUSDT", side: "BUY", qty: 1 };
const SPOT_TEXT =
  'This Binance API key is not allowed to trade spot — enable "Spot & Margin Trading" for it on Binance';

describe("the trading router", () => {
  it.each([
    [
      "a blocked paper loss lock refuses the order first",
      "place_order",
      ctx({ paper: true, paperLossBlock: () => "daily loss limit hit" }),
      "daily loss limit hit",
    ],
    [
      "a block without a reason has the lock's own text",
      "place_order",
      ctx({ paper: true, paperLossBlock: () => "" }),
      "paper daily loss limit reached",
    ],
    [
      "a spot coin whose key may not trade spot",
      "place_order",
      ctx({ venue: "binance-spot", spotAllowed: () => Promise.resolve(false) }),
      SPOT_TEXT,
    ],
    [
      "a venue that is only viewed",
      "cancel_all",
      ctx({ venue: "hyperliquid" }),
      "HYPERLIQUID is read-only in this build — switch this coin's exchange back to trade it",
    ],
  ])("refuses: %s", async (_name, command, c, message) => {
    await expect(tradeInvokeRaw(command, ORDER, c)).rejects.toBe(message);
    expect(fake.calls).toEqual([]);
    expect(paperCalls).toEqual([]);
  });

  it.each([
    ["an entry with the lock open", "place_order", () => null],
    // The lock stops new entries only: a trader who is locked can still get out.
    ["a close while the lock is set", "flatten", () => "blocked"],
    ["a cancel while the lock is set", "cancel_all", () => "blocked"],
  ])(
    "sends a paper command to the paper account unchanged, never the core: %s",
    async (_name, command, paperLossBlock) => {
      const args = { ...ORDER, venue: "bybit" };
      await tradeInvokeRaw(command, args, ctx({ paper: true, venue: "okx", paperLossBlock }));
      expect(paperCalls).toEqual([[command, args]]);
      expect(fake.calls).toEqual([]);
    },
  );

  it.each([
    ["Binance futures", "place_order", ctx({}), ORDER, { venue: "binance", ...ORDER }],
    [
      "a spot coin whose key may trade spot",
      "place_order",
      ctx({ venue: "binance-spot" }),
      ORDER,
      { venue: "binance-spot", ...ORDER },
    ],
    ["Bybit", "cancel_all", ctx({ venue: "bybit" }), ORDER, { venue: "bybit", ...ORDER }],
    [
      "a venue the caller names wins",
      "cancel_all",
      ctx({ venue: "okx" }),
      { ...ORDER, venue: "bitget" },
      { venue: "bitget", ...ORDER },
    ],
    [
      "a read on a viewed venue is not an order command",
      "get_leverage",
      ctx({ venue: "hyperliquid" }),
      { symbol: "BTCUSDT" },
      { venue: "hyperliquid", symbol: "BTCUSDT" },
    ],
    [
      "modify_limit is not checked against the venue",
      "modify_limit",
      ctx({ venue: "hyperliquid" }),
      { symbol: "BTCUSDT" },
      { venue: "hyperliquid", symbol: "BTCUSDT" },
    ],
  ])("sends to the core, venue first: %s", async (_name, command, c, args, sent) => {
    await tradeInvokeRaw(command, args, c);
    expect(fake.calls).toHaveLength(1);
    expect(fake.calls[0]?.command).toBe(command);
    expect(fake.calls[0]?.args).toEqual(sent);
    expect(Object.keys(fake.calls[0]?.args ?? {})[0]).toBe("venue");
  });
});
