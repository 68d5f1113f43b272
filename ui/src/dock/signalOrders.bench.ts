// The pages' share of a webhook signal's road: from the core's `signal` event reaching the page
// to `place_order` handed to the bridge (the signal read, the screener cue, "ht:signal", the
// dock's notice and decision, and the order built by the ordinary order path). With the core's
// share (core/bench/signal_bench.cpp) the goal is p99 ≤ 5 ms. The reference of the same run is a
// bare page event whose listener hands a command to the bridge.

import { bench, describe } from "vitest";
import type { SignalDetail } from "../terminal/signalServer";

// Stored before the modules load: the trade settings are read once, at load.
localStorage.setItem(
  "ht.signalServer.v1",
  JSON.stringify({ enabled: true, port: 9100, secret: "k", allowOrders: true }),
);
localStorage.setItem("ht.panelSettings.v1", JSON.stringify({ trade: { confirmMarket: false } }));
const { invoke } = await import("../shared/ipc");
const { SIGNAL_EVENT, startSignalServer } = await import("../terminal/signalServer");
const { fakeTradingCore, startedSession } = await import("../trading/testing/sessionFixture");
const { actOnSignal } = await import("./signalOrders");

let handed: (() => void) | null = null;
const fake = fakeTradingCore({
  start_signal_server: () => null,
  place_order: () => {
    handed?.();
    return { orderId: 1, status: "FILLED" };
  },
  bare: () => {
    handed?.();
    return null;
  },
});
const session = startedSession();
fake.emit("bookSnapshot", { symbol: "BTCUSDT", bids: [[100, 1]], asks: [[101, 1]] });
session.setDraft({ qty: 0.5 });
window.addEventListener(SIGNAL_EVENT, (e) =>
  actOnSignal(session, (e as CustomEvent<SignalDetail>).detail),
);
startSignalServer();
window.addEventListener("bench:bare", () => void invoke("bare"));

/** Resolves once the bridge has been handed the command that `send` leads to. */
function handedAfter(send: () => void): Promise<void> {
  return new Promise((resolve) => {
    handed = () => {
      handed = null;
      resolve();
    };
    send();
  });
}

describe("a webhook signal in the main window", () => {
  bench("signal event → place_order handed to the bridge", () =>
    handedAfter(() => fake.emit("signal", { symbol: "BTCUSDT", side: "buy" })),
  );
  bench("reference: a bare page event → a command handed to the bridge", () =>
    handedAfter(() => window.dispatchEvent(new Event("bench:bare"))),
  );
});
