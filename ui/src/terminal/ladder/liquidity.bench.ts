// The ladder feeds these models from its drawing loop: one density sample per new book sequence,
// and every trade into the hit model.

import { bench, describe } from "vitest";
import { DensityModel } from "./density";
import { HitModel } from "./hits";

/** A book of 1000 levels a side, one tick apart around 100, with a few large levels. */
function book(seed: number): { bids: Map<number, number>; asks: Map<number, number> } {
  const bids = new Map<number, number>();
  const asks = new Map<number, number>();
  for (let i = 1; i <= 1000; i++) {
    const size = 5 + ((i * 7919 + seed * 104_729) % 97) + (i % 113 === 0 ? 2000 : 0);
    bids.set(Math.round((100 - i * 0.002) * 1000) / 1000, size);
    asks.set(Math.round((100 + i * 0.002) * 1000) / 1000, size * 1.1);
  }
  return { bids, asks };
}

describe("DensityModel.sample", () => {
  const books = [book(1), book(2), book(3), book(4)];
  const model = new DensityModel();
  let t = 0;
  // Warm up first, so the benchmark measures the steady state the ladder runs in.
  for (let i = 0; i < 20; i++) {
    const b = books[i % 4] as ReturnType<typeof book>;
    model.sample(b.bids, b.asks, 100, (t += 100));
  }
  bench("2 × 1000-level book", () => {
    const b = books[t % 4] as ReturnType<typeof book>;
    model.sample(b.bids, b.asks, 100, (t += 100));
  });
});

describe("HitModel", () => {
  const prints = Array.from({ length: 1000 }, (_, i) => ({
    ts: i * 7,
    price: 100 + ((i * 31) % 17) * 0.01,
    qty: 0.5 + ((i * 13) % 11),
    side: (i % 3 === 0 ? "sell" : "buy") as "buy" | "sell",
    market: i % 5 === 0,
  }));
  bench("1000-print burst", () => {
    const model = new HitModel();
    for (const p of prints) model.addPrint(p);
    model.tick(7000);
    model.snapshotStats();
  });
});
