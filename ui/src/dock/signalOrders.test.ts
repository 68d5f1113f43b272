// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import type { SignalDetail } from "../terminal/signalServer";
import { fakeTradingCore } from "../trading/testing/sessionFixture";
import { signalNotice, signalOrder, type SignalMarket } from "./signalOrders";

const market: SignalMarket = { symbol: "BTCUSDT", bestBid: 100, bestAsk: 101, draftQty: 0.5 };
const detail = (raw: unknown, over: Partial<SignalDetail> = {}): SignalDetail => ({
  symbol: "BTCUSDT",
  message: "buy",
  raw,
  allowOrders: true,
  ...over,
});

describe("the notice of a signal", () => {
  it.each<[string, SignalDetail, object]>([
    [
      "with a symbol",
      detail({ symbol: "BTCUSDT" }),
      { kind: "warn", title: "Signal: buy", detail: "BTCUSDT", symbol: "BTCUSDT" },
    ],
    [
      "a JSON string: the raw JSON as detail, no symbol",
      detail("hello <b>", { symbol: "", message: "signal" }),
      { kind: "warn", title: "Signal: signal", detail: '"hello <b>"' },
    ],
    [
      "a long message and a long payload are cut",
      detail({ text: "x".repeat(300) }, { symbol: "", message: "m".repeat(100) }),
      {
        kind: "warn",
        title: `Signal: ${"m".repeat(52)}`,
        detail: JSON.stringify({ text: "x".repeat(300) }).slice(0, 120),
      },
    ],
  ])("%s", (_, d, expected) => {
    expect(signalNotice(d)).toEqual(expected);
  });
});

describe("the order a signal asks for", () => {
  it.each<[string, SignalDetail, Partial<SignalMarket>, object | null]>([
    ["side buy at the mid", detail({ side: "buy" }), {}, { side: "BUY", price: 100.5, qty: 0.5 }],
    ["action sell", detail({ action: "Sell" }), {}, { side: "SELL", price: 100.5, qty: 0.5 }],
    [
      "side wins over action",
      detail({ side: "sell", action: "buy" }),
      {},
      { side: "SELL", price: 100.5, qty: 0.5 },
    ],
    [
      "only a bid",
      detail({ side: "buy" }),
      { bestAsk: null },
      { side: "BUY", price: 100, qty: 0.5 },
    ],
    [
      "only an ask",
      detail({ side: "buy" }),
      { bestBid: null },
      { side: "BUY", price: 101, qty: 0.5 },
    ],
    ["another symbol", detail({ side: "buy" }, { symbol: "ETHUSDT" }), {}, null],
    ["an empty symbol", detail({ side: "buy" }, { symbol: "" }), { symbol: "" }, null],
    ["side hold", detail({ side: "hold" }), {}, null],
    ["a side that is not text", detail({ side: { BUY: 1 } }), {}, null],
    ["no book", detail({ side: "buy" }), { bestBid: null, bestAsk: null }, null],
    ["quantity 0", detail({ side: "buy" }), { draftQty: 0 }, null],
    ["orders off", detail({ side: "buy" }, { allowOrders: false }), {}, null],
    [
      "orders off, the payload claiming otherwise",
      detail({ side: "buy", allowOrders: true }, { allowOrders: false }),
      {},
      null,
    ],
    ["a plain string", detail("buy", { symbol: "BTCUSDT" }), {}, null],
  ])("%s", (_, d, over, expected) => {
    expect(signalOrder(d, { ...market, ...over })).toEqual(expected);
  });
});

describe("a signal through the module to the session's order road", () => {
  it.each<[string, unknown, boolean, object | null]>([
    [
      "orders allowed: one MARKET BUY of the draft quantity at the mid",
      { ticker: "btcusdt", action: "buy" },
      true,
      { symbol: "BTCUSDT", side: "BUY", orderType: "MARKET", qty: 0.5 },
    ],
    ["orders off: a notice only", { symbol: "BTCUSDT", side: "sell" }, false, null],
  ])("%s", async (_, payload, allowOrders, order) => {
    localStorage.setItem(
      "ht.signalServer.v1",
      JSON.stringify({
        enabled: true,
        port: 9100,
        secret: "k4Rz8QwN2mTx7LbV5cHy9PdJ",
        allowOrders,
      }),
    );
    localStorage.setItem(
      "ht.panelSettings.v1",
      JSON.stringify({ trade: { confirmMarket: false } }),
    );
    const fake = fakeTradingCore({
      start_signal_server: () => null,
      place_order: () => ({ orderId: 1, status: "FILLED" }),
    });
    vi.resetModules();
    const server = await import("../terminal/signalServer");
    const dock = await import("./signalOrders");
    const fixture = await import("../trading/testing/sessionFixture");
    const session = fixture.startedSession();
    fake.emit("bookSnapshot", { symbol: "BTCUSDT", bids: [[100, 1]], asks: [[101, 1]] });
    session.setDraft({ qty: 0.5 });
    const onSignal = (e: Event) =>
      dock.actOnSignal(session, (e as CustomEvent<SignalDetail>).detail);
    window.addEventListener(server.SIGNAL_EVENT, onSignal);
    server.startSignalServer();
    fake.emit("signal", payload);
    await new Promise((resolve) => setTimeout(resolve, 0));
    window.removeEventListener(server.SIGNAL_EVENT, onSignal);
    const placed = fake.calls.filter((c) => c.command === "place_order").map((c) => c.args);
    expect(placed).toEqual(order === null ? [] : [expect.objectContaining(order)]);
    expect(session.notif.getItems().map((n) => [n.kind, n.title, n.detail])).toContainEqual([
      "warn",
      `Signal: ${allowOrders ? "buy" : "signal"}`,
      "BTCUSDT",
    ]);
    session.end();
    fake.uninstall();
    localStorage.clear();
  });
});
