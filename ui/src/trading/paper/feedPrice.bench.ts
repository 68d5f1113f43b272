// The paper account's work per drained batch of trade prints: `feedPrice` on a symbol with 20
// resting paper orders and an open position, none of which the price reaches. The goal is a
// median of at most 2 µs with no storage write (open profit is announced at most four times a
// second, never stored); the reference beside it is recording the last price in a Map alone,
// measured in the same run, for scale.

import { afterAll, bench, describe } from "vitest";

import { createVirtualAccount } from "./virtualAccount";

let writes = 0;
const account = createVirtualAccount({
  storage: {
    getItem: () => null,
    setItem: () => {
      writes++;
    },
  },
  now: () => performance.now(),
  getMode: () => "virtual",
  subscribeMode: () => () => {},
  token: () => null,
  request: () => Promise.reject(new Error("offline")),
  setInterval: () => 0,
  notify: () => {},
});
account.subscribeVirtual(() => {});
account.feedPrice("BTCUSDT", 60_000);
void account.vInvoke("place_order", {
  symbol: "BTCUSDT",
  side: "BUY",
  orderType: "MARKET",
  qty: 0.5,
  sl: 50_000,
  tps: [
    { price: 70_000, qty: 0.25 },
    { price: 75_000, qty: 0.25 },
  ],
});
for (let i = 0; i < 20; i++) {
  void account.vInvoke("place_order", {
    symbol: "BTCUSDT",
    side: i % 2 === 0 ? "BUY" : "SELL",
    orderType: i % 4 < 2 ? "LIMIT" : "STOP_MARKET",
    price: i % 2 === 0 ? 55_000 - i * 10 : 65_000 + i * 10,
    qty: 0.01,
  });
}
const before = writes;
const last = new Map<string, number>();
let tick = 0;

describe("paper feedPrice, 20 resting orders and a position, no fill", () => {
  bench("feedPrice", () => {
    tick = (tick + 1) % 100;
    account.feedPrice("BTCUSDT", 60_000 + tick);
  });
  bench("reference: the last price into a Map", () => {
    tick = (tick + 1) % 100;
    last.set("BTCUSDT", 60_000 + tick);
  });
});

afterAll(() => {
  console.log(`paper feedPrice: ${writes - before} storage writes while no order filled (goal 0)`);
});
