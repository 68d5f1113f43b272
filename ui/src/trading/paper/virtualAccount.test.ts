import { describe, expect, it, vi } from "vitest";

import type { NotifInput } from "../../services/notifications";
import type { TradeModeValue } from "../../prefs/tradeMode";
import { createVirtualAccount, SYNC_INTERVAL_MS, VIRTUAL_KEY } from "./virtualAccount";

function setup(opts: { mode?: TradeModeValue; token?: string | null; stored?: string } = {}) {
  const store = new Map<string, string>();
  if (opts.stored !== undefined) store.set(VIRTUAL_KEY, opts.stored);
  const clock = { now: 1_700_000_000_000 };
  let mode: TradeModeValue = opts.mode ?? "virtual";
  const modeListeners = new Set<() => void>();
  const timers: Array<() => void> = [];
  const request = vi.fn<(path: string, init?: RequestInit) => Promise<unknown>>();
  request.mockResolvedValue(undefined);
  const writes = vi.fn();
  const notify = vi.fn<(note: NotifInput) => void>();
  const account = createVirtualAccount({
    storage: {
      getItem: (k) => store.get(k) ?? null,
      setItem: (k, v) => {
        writes(k);
        store.set(k, v);
      },
    },
    now: () => clock.now,
    getMode: () => mode,
    subscribeMode: (fn) => {
      modeListeners.add(fn);
      return () => modeListeners.delete(fn);
    },
    token: () => (opts.token === undefined ? "tok" : opts.token),
    request,
    setInterval: (fn, ms) => {
      expect(ms).toBe(SYNC_INTERVAL_MS);
      timers.push(fn);
    },
    notify,
  });
  const setMode = (m: TradeModeValue) => {
    mode = m;
    for (const l of modeListeners) l();
  };
  return { account, store, clock, request, writes, timers, setMode, notify };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("paper account in the window", () => {
  it("keeps its state in storage across windows and starts fresh from junk", () => {
    const a = setup({ token: null });
    a.account.feedPrice("BTCUSDT", 100);
    void a.account.vInvoke("place_order", {
      symbol: "BTCUSDT",
      side: "BUY",
      orderType: "MARKET",
      qty: 1,
    });
    const again = setup({ stored: a.store.get(VIRTUAL_KEY) as string });
    expect(again.account.positionFor("BTCUSDT")).toMatchObject({ size: 1, entry: 100 });
    expect(setup({ stored: "{not json" }).account.getVState()).toMatchObject({
      balance: 10000,
      positions: [],
    });
  });

  it("records prices in real mode without filling, and fills once switched to paper", () => {
    const a = setup({ mode: "real", token: null });
    a.account.feedPrice("BTCUSDT", 100);
    void a.account.vInvoke("place_order", {
      symbol: "BTCUSDT",
      side: "BUY",
      orderType: "LIMIT",
      price: 99,
      qty: 1,
    });
    a.account.feedPrice("BTCUSDT", 98);
    expect(a.account.positionFor("BTCUSDT")).toBeNull();
    a.setMode("virtual");
    a.account.feedPrice("BTCUSDT", 98);
    expect(a.account.positionFor("BTCUSDT")).toMatchObject({ size: 1, entry: 99 });
    expect(a.account.unrealizedPnl("BTCUSDT")).toBeCloseTo(-1);
    expect(a.account.equity()).toBeCloseTo(9999);
  });

  it("announces quiet prints at most every 250 ms and never stores them", () => {
    const a = setup({ token: null });
    const heard = vi.fn();
    a.account.subscribeVirtual(heard);
    for (const [dt, price] of [
      [0, 100],
      [100, 101],
      [149, 102],
      [1, 103],
    ] as const) {
      a.clock.now += dt;
      a.account.feedPrice("BTCUSDT", price);
    }
    expect(heard).toHaveBeenCalledTimes(2);
    expect(a.writes).not.toHaveBeenCalled();
    for (const bad of [0, -1, Number.NaN, Number.POSITIVE_INFINITY])
      a.account.feedPrice("ETHUSDT", bad);
    expect(a.account.lastPrice("ETHUSDT")).toBeNull();
  });

  it("refuses a close without a price with the engine's text", async () => {
    const a = setup({
      token: null,
      stored: JSON.stringify({ positions: [{ symbol: "XUSDT", size: 1, entry: 5 }], orders: [] }),
    });
    await expect(a.account.vInvoke("flatten", { symbol: "XUSDT" })).rejects.toBe(
      "no price yet for XUSDT — nothing was closed",
    );
  });
});

describe("paper account sync with the service", () => {
  const served = {
    state: {
      startBalance: 500,
      balance: 480,
      positions: [{ symbol: "ETHUSDT", size: -2, entry: 3000, openedAt: 1 }],
      orders: [],
    },
  };

  it("pulls at start, at each sign-in, every 7 s and on a switch to paper, one pull at a time", async () => {
    const a = setup({ mode: "real" });
    a.request.mockResolvedValue(served);
    a.account.startVirtualSync();
    a.account.startVirtualSync();
    expect(a.request).not.toHaveBeenCalled();
    expect(a.timers).toHaveLength(1);
    a.setMode("virtual");
    a.timers[0]?.();
    expect(a.request).toHaveBeenCalledTimes(1);
    expect(a.request).toHaveBeenCalledWith("/virtual");
    await flush();
    expect(a.account.getVState().balance).toBe(480);
    expect(a.account.positionFor("ETHUSDT")).toMatchObject({ size: -2 });
    a.timers[0]?.();
    expect(a.request).toHaveBeenCalledTimes(2);
    await flush();
    // A sign-in starts it again: one pull at once, no second timer.
    a.account.startVirtualSync();
    expect(a.request).toHaveBeenCalledTimes(3);
    expect(a.timers).toHaveLength(1);
  });

  it("mirrors mutating commands with {cmd, args}, adopts the answer, and keeps reads local", async () => {
    const a = setup();
    a.request.mockResolvedValue(served);
    await a.account.vInvoke("get_leverage", { symbol: "BTCUSDT" });
    await a.account.vInvoke("set_leverage", { symbol: "BTCUSDT", leverage: 5 });
    await a.account.vInvoke("test_api_keys", {});
    expect(a.request).not.toHaveBeenCalled();
    const args = {
      symbol: "BTCUSDT",
      side: "BUY",
      orderType: "LIMIT",
      price: 1,
      qty: 1,
      auto: { beAtR: 1 },
    };
    await a.account.vInvoke("place_order", args);
    expect(a.request).toHaveBeenCalledWith("/virtual/cmd", {
      method: "POST",
      body: JSON.stringify({ cmd: "place_order", args }),
    });
    await flush();
    expect(a.account.getVState().balance).toBe(480);
    a.account.resetVirtual(2500);
    expect(a.request).toHaveBeenLastCalledWith("/virtual/cmd", {
      method: "POST",
      body: JSON.stringify({ cmd: "reset", args: { startBalance: 2500 } }),
    });
  });

  it.each([
    ["an answer without positions", { state: { orders: [] } }],
    ["a failed request", "fail"],
  ])("keeps the local state on %s", async (_n, answer) => {
    const a = setup();
    if (answer === "fail") a.request.mockRejectedValue(new Error("offline"));
    else a.request.mockResolvedValue(answer);
    a.account.feedPrice("BTCUSDT", 10);
    await a.account.vInvoke("place_order", {
      symbol: "BTCUSDT",
      side: "BUY",
      orderType: "MARKET",
      qty: 3,
    });
    await flush();
    expect(a.account.positionFor("BTCUSDT")).toMatchObject({ size: 3 });
  });

  it("tells once, with the service's text, of a market order it dropped at the first price", async () => {
    const a = setup();
    const pending = {
      orderId: "v7-1",
      symbol: "BTCUSDT",
      side: "BUY",
      type: "MARKET",
      status: "PENDING",
      price: 0,
      qty: 1e6,
      createdAt: 1,
    };
    const reason =
      "dropped at the first price of BTCUSDT, 100: the order takes the paper account to " +
      "100000000.00 USDT of positions and orders, past its limit of 100000.00 USDT " +
      "(balance 10000.00 USDT at 10x leverage)";
    const earlier = { orderId: "v3-0", symbol: "ETHUSDT", reason: "dropped before" };
    const answer = (orders: unknown[], dropped: unknown[]) => ({
      state: { startBalance: 10000, balance: 10000, positions: [], orders },
      dropped,
    });
    // The service takes the order while it knows no price; an earlier drop is no news here.
    a.request.mockResolvedValue(answer([pending], [earlier]));
    await a.account.vInvoke("place_order", {
      symbol: "BTCUSDT",
      side: "BUY",
      orderType: "MARKET",
      qty: 1e6,
    });
    await flush();
    expect(a.account.ordersFor("BTCUSDT")).toHaveLength(1);
    // At the first print it drops it: the next pull tells why, and the one after says nothing.
    const dropped = { ...pending, price: 100, reason, at: 2 };
    a.request.mockResolvedValue(answer([], [dropped, earlier]));
    a.account.startVirtualSync();
    await flush();
    a.timers[0]?.();
    await flush();
    expect(a.account.ordersFor("BTCUSDT")).toHaveLength(0);
    expect(a.notify).toHaveBeenCalledTimes(1);
    expect(a.notify).toHaveBeenCalledWith({
      kind: "reject",
      title: "Paper order dropped",
      detail: reason,
      symbol: "BTCUSDT",
    });
  });

  it("tells a command the service refuses, with its text, and takes the service's account back", async () => {
    const { ApiError } = await import("../../services/api");
    const a = setup();
    const served = { state: { startBalance: 10000, balance: 10000, positions: [], orders: [] } };
    a.request.mockImplementation((path) =>
      path === "/virtual/cmd"
        ? Promise.reject(new ApiError(409, "too many resting paper orders"))
        : Promise.resolve(served),
    );
    await a.account.vInvoke("place_order", {
      symbol: "ETHUSDT",
      side: "BUY",
      orderType: "LIMIT",
      price: 100,
      qty: 1,
    });
    await flush();
    expect(a.notify).toHaveBeenCalledWith({
      kind: "reject",
      title: "Paper order refused",
      detail: "too many resting paper orders",
      symbol: "ETHUSDT",
    });
    expect(a.request).toHaveBeenLastCalledWith("/virtual");
    expect(a.account.ordersFor("ETHUSDT")).toHaveLength(0);

    // Offline is no refusal: the local order stays and nothing is told.
    a.notify.mockClear();
    a.request.mockRejectedValue(new TypeError("Failed to fetch"));
    await a.account.vInvoke("place_order", {
      symbol: "ETHUSDT",
      side: "BUY",
      orderType: "LIMIT",
      price: 100,
      qty: 1,
    });
    await flush();
    expect(a.notify).not.toHaveBeenCalled();
    expect(a.account.ordersFor("ETHUSDT")).toHaveLength(1);
  });

  it.each([
    ["real mode", "real", "tok"],
    ["no session", "virtual", null],
  ] as const)("sends nothing in %s", async (_n, mode, token) => {
    const a = setup({ mode, token });
    a.account.startVirtualSync();
    await a.account.vInvoke("cancel_all", { symbol: "BTCUSDT" });
    a.timers[0]?.();
    expect(a.request).not.toHaveBeenCalled();
  });
});
