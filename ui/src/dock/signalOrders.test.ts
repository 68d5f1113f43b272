import { describe, expect, it } from "vitest";
import type { SignalDetail } from "../terminal/signalServer";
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
