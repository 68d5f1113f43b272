// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type FakeHandlers, type InstalledFakeIpc } from "../shared/ipcFake";
import {
  DEFAULT_SIGNAL_SERVER,
  ORDERS_NEED_SECRET,
  SIGNAL_EVENT,
  SIGNAL_SERVER_KEY,
  parseSignalServer,
  signalDetail,
  type SignalDetail,
} from "./signalServer";

let fake: InstalledFakeIpc | null = null;
afterEach(() => {
  fake?.uninstall();
  fake = null;
  localStorage.clear();
  vi.restoreAllMocks();
});

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

/** A fresh copy of the module over a fake core, with `stored` as the stored record. */
async function load(stored: unknown, handlers: FakeHandlers = {}) {
  localStorage.clear();
  if (stored !== undefined) localStorage.setItem(SIGNAL_SERVER_KEY, JSON.stringify(stored));
  fake = installFakeIpc({
    start_signal_server: () => null,
    stop_signal_server: () => null,
    ...handlers,
  });
  vi.resetModules();
  return import("./signalServer");
}

const commands = () => (fake?.calls ?? []).map((c) => [c.command, c.args]);

describe("the stored settings", () => {
  it.each([
    ["nothing stored", null, DEFAULT_SIGNAL_SERVER],
    ["not JSON", "{", DEFAULT_SIGNAL_SERVER],
    ["a JSON string", '"x"', DEFAULT_SIGNAL_SERVER],
    ["port 80", '{"port":80}', DEFAULT_SIGNAL_SERVER],
    ["the port as text", '{"port":"8788"}', DEFAULT_SIGNAL_SERVER],
    ["port 65536", '{"port":65536}', DEFAULT_SIGNAL_SERVER],
    ["a fractional port", '{"port":9000.5}', DEFAULT_SIGNAL_SERVER],
    [
      "a full record",
      '{"enabled":true,"port":9100,"secret":"s3","allowOrders":true}',
      { enabled: true, port: 9100, secret: "s3", allowOrders: true },
    ],
    [
      "truthy flags and a numeric secret",
      '{"enabled":1,"allowOrders":"yes","secret":42}',
      { enabled: true, port: 8788, secret: "", allowOrders: true },
    ],
  ])("%s", (_, text, expected) => {
    expect(parseSignalServer(text)).toEqual(expected);
  });
});

describe("what a signal says", () => {
  it.each<[string, unknown, Omit<SignalDetail, "allowOrders">]>([
    [
      "ticker and action",
      { ticker: "btcusdt", action: "buy" },
      { symbol: "BTCUSDT", message: "buy", raw: { ticker: "btcusdt", action: "buy" } },
    ],
    [
      "symbol before ticker, message before text and action",
      { symbol: "ethusdt", ticker: "x", message: "m", text: "t", action: "a" },
      {
        symbol: "ETHUSDT",
        message: "m",
        raw: { symbol: "ethusdt", ticker: "x", message: "m", text: "t", action: "a" },
      },
    ],
    [
      "null members are skipped",
      { symbol: null, ticker: "solusdt", message: null, text: 7 },
      {
        symbol: "SOLUSDT",
        message: "7",
        raw: { symbol: null, ticker: "solusdt", message: null, text: 7 },
      },
    ],
    ["a JSON string", "hello", { symbol: "", message: "signal", raw: "hello" }],
    ["a number", 42, { symbol: "", message: "signal", raw: 42 }],
    ["null", null, { symbol: "", message: "signal", raw: {} }],
    ["false", false, { symbol: "", message: "signal", raw: {} }],
    ["0", 0, { symbol: "", message: "signal", raw: {} }],
    ["the empty string", "", { symbol: "", message: "signal", raw: {} }],
  ])("%s", (_, payload, expected) => {
    expect(signalDetail(payload, false)).toEqual({ ...expected, allowOrders: false });
  });
});

describe("the listener's lifecycle", () => {
  it("starts at boot only when enabled, once, and follows every change", async () => {
    const off = await load(undefined);
    off.startSignalServer();
    await flush();
    expect(commands()).toEqual([]);

    const m = await load({ enabled: true, port: 9001, secret: "a", allowOrders: false });
    m.startSignalServer();
    m.startSignalServer();
    await flush();
    expect(commands()).toEqual([["start_signal_server", { port: 9001, secret: "a" }]]);

    m.setSignalServer({ ...m.getSignalServer(), secret: "b" });
    m.setSignalServer({ ...m.getSignalServer(), enabled: false });
    await flush();
    expect(commands().slice(1)).toEqual([
      ["start_signal_server", { port: 9001, secret: "b" }],
      ["stop_signal_server", {}],
    ]);
    expect(JSON.parse(localStorage.getItem(SIGNAL_SERVER_KEY) ?? "null")).toEqual({
      enabled: false,
      port: 9001,
      secret: "b",
      allowOrders: false,
    });
  });

  it.each([
    ["no secret", ""],
    ["a secret of 15 characters", "k".repeat(15)],
  ])(
    "refuses orders with %s: nothing listens, and the status and a notification say why",
    async (_, secret) => {
      const m = await load({ enabled: true, port: 9002, secret, allowOrders: true });
      const notifications = await import("../services/notifications");
      const heard = vi.fn();
      m.subscribeSignalServer(heard);
      m.startSignalServer();
      await flush();
      expect(commands()).toEqual([["stop_signal_server", {}]]);
      expect(m.getSignalServerStatus()).toEqual({ running: false, error: ORDERS_NEED_SECRET });
      expect(heard).toHaveBeenCalled();
      expect(notifications.getNotifHistory().map((n) => [n.kind, n.detail])).toEqual([
        ["warn", ORDERS_NEED_SECRET],
      ]);
      // The core's stop keeps the reason.
      fake?.emit("signalServerStatus", { running: false });
      expect(m.getSignalServerStatus()).toEqual({ running: false, error: ORDERS_NEED_SECRET });
      // With a secret of 16 characters it starts.
      m.setSignalServer({ ...m.getSignalServer(), secret: "k".repeat(16) });
      await flush();
      expect(commands().at(-1)).toEqual([
        "start_signal_server",
        { port: 9002, secret: "k".repeat(16) },
      ]);
    },
  );

  it("generates secrets of 24 random letters and digits that allow orders", async () => {
    const m = await load(undefined);
    const secrets = new Set(Array.from({ length: 50 }, () => m.generateSignalSecret()));
    expect(secrets.size).toBe(50);
    for (const secret of secrets) expect(secret).toMatch(/^[A-Za-z0-9]{24}$/);
    const first = [...secrets][0] ?? "";
    expect(m.ordersAllowed({ ...DEFAULT_SIGNAL_SERVER, allowOrders: true, secret: first })).toBe(
      true,
    );
  });

  it("passes the core's word on wrong secrets and bind failures to the trader", async () => {
    const m = await load({ enabled: true, port: 9005, secret: "k", allowOrders: false });
    const notifications = await import("../services/notifications");
    m.startSignalServer();
    const notice =
      "Signal server: 5 requests in a row came with a wrong or missing secret; further ones";
    fake?.emit("signalServerNotice", notice);
    fake?.emit("signalServerError", "bind :9005 failed: Address in use");
    expect(notifications.getNotifHistory().map((n) => [n.kind, n.detail])).toEqual([
      ["warn", "bind :9005 failed: Address in use"],
      ["warn", notice],
    ]);
  });

  it("shows a refused start, drops an old error once running, and keeps it over a stop", async () => {
    const m = await load(
      { enabled: true, port: 9003, secret: "", allowOrders: false },
      { start_signal_server: () => Promise.reject("port must be 1024-65535") },
    );
    m.startSignalServer();
    await flush();
    expect(m.getSignalServerStatus()).toEqual({ running: false, error: "port must be 1024-65535" });
    const steps: [string, unknown, unknown][] = [
      ["signalServerStatus", { running: true, port: 9003 }, { running: true, port: 9003 }],
      [
        "signalServerError",
        "bind :9003 failed: Address in use",
        { running: false, error: "bind :9003 failed: Address in use" },
      ],
      [
        "signalServerStatus",
        { running: false },
        { running: false, error: "bind :9003 failed: Address in use" },
      ],
    ];
    for (const [event, payload, status] of steps) {
      fake?.emit(event, payload);
      expect(m.getSignalServerStatus()).toEqual(status);
    }
  });

  it("turns each signal into the window event with the setting at receipt", async () => {
    const m = await load({ enabled: true, port: 9004, secret: "k".repeat(16), allowOrders: false });
    m.startSignalServer();
    const details: SignalDetail[] = [];
    const onSignal = (e: Event) => details.push((e as CustomEvent<SignalDetail>).detail);
    window.addEventListener(SIGNAL_EVENT, onSignal);
    // A payload member named allowOrders changes nothing.
    fake?.emit("signal", { symbol: "btcusdt", side: "buy", allowOrders: true });
    m.setSignalServer({ ...m.getSignalServer(), allowOrders: true });
    fake?.emit("signal", { symbol: "btcusdt", side: "buy" });
    window.removeEventListener(SIGNAL_EVENT, onSignal);
    expect(details.map((d) => [d.symbol, d.message, d.allowOrders])).toEqual([
      ["BTCUSDT", "signal", false],
      ["BTCUSDT", "signal", true],
    ]);
  });
});
