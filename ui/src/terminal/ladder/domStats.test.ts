import { describe, expect, it } from "vitest";
import {
  bidShare,
  bookFigures,
  feedLagMs,
  flowFigures,
  imbalanceChange,
  microprice,
  orderFlowImbalance,
  tempoBand,
  type TimedValue,
} from "./domStats";
import { LadderModel } from "../../market/book/model";

function book(bids: [number, number][], asks: [number, number][]): LadderModel {
  const m = new LadderModel();
  m.applySnapshot({ symbol: "X", bids, asks });
  return m;
}

describe("book figures", () => {
  it("leans the microprice toward the lighter side", () => {
    expect(microprice(100, 3, 101, 1)).toBe(100.75);
    expect(microprice(100, 0, 101, 0)).toBeNull();
    const f = bookFigures(book([[100, 3]], [[101, 1]]));
    expect(f.micropriceBps).toBeCloseTo(24.876, 2);
  });

  it("sums the ±0.5 % band and the whole book per side", () => {
    const f = bookFigures(
      book(
        [
          [100, 1],
          [99, 2],
        ],
        [
          [101, 1],
          [102, 3],
        ],
      ),
    );
    // mid 100.5: band 99.9975 … 101.0025
    expect(f).toMatchObject({ bidBandUsd: 100, askBandUsd: 101, bidBookUsd: 298, askBookUsd: 407 });
  });

  it("gives zeros, a 50 % share and no microprice for a one-sided book", () => {
    const f = bookFigures(book([[100, 3]], []));
    expect(f).toMatchObject({ bidBandUsd: 0, askBandUsd: 0, bidBookUsd: 0, micropriceBps: null });
    expect(bidShare(f)).toBe(0.5);
  });
});

describe("order-flow imbalance", () => {
  it.each([
    ["no previous top", null, { bid: 100, bidQty: 5, ask: 101, askQty: 4 }, 0],
    [
      "bid up, ask grows",
      { bid: 100, bidQty: 3, ask: 101, askQty: 4 },
      { bid: 100.5, bidQty: 7, ask: 101, askQty: 5 },
      6,
    ],
    [
      "bid falls, ask rises",
      { bid: 100, bidQty: 3, ask: 101, askQty: 4 },
      { bid: 99.5, bidQty: 9, ask: 101.5, askQty: 2 },
      -3 + 4,
    ],
    [
      "ask lowered",
      { bid: 100, bidQty: 3, ask: 101, askQty: 4 },
      { bid: 100, bidQty: 3, ask: 100.5, askQty: 2 },
      -2,
    ],
  ])("%s", (_name, prev, curr, want) => {
    expect(orderFlowImbalance(prev, curr)).toBe(want);
  });
});

describe("flow and tempo", () => {
  it("signs notional by aggressor over the last minute only", () => {
    const now = 100_000;
    const f = flowFigures(
      [
        { price: 10, qty: 1, isBuyerMaker: false, ts: now - 61_000 },
        { price: 10, qty: 2, isBuyerMaker: false, ts: now - 1000 },
        { price: 10, qty: 1, isBuyerMaker: true, ts: now },
      ],
      now,
    );
    expect(f).toEqual({ cvd: 10, tempo: 2 / 60 });
  });

  it.each([
    [700 / 60, "HIGH"],
    [6000 / 60, "EXTREME"],
    [10 / 60, "MODERATE"],
    [0, "LOW"],
  ])("tempo %f a second reads %s", (tempo, band) => {
    expect(tempoBand(tempo)).toBe(band);
  });
});

describe("imbalance change", () => {
  it("shows only once the history reaches the window back, and trims old entries", () => {
    const h: TimedValue[] = [{ t: 1000, v: 0.4 }];
    expect(imbalanceChange(h, 0.5, 10, 10_999)).toBeNull();
    expect(imbalanceChange(h, 0.5, 10, 11_000)).toBeCloseTo(10);
    h.push({ t: 9000, v: 0.6 }, { t: 20_000, v: 0.5 });
    expect(imbalanceChange(h, 0.5, 10, 20_000)).toBeCloseTo(-10);
    expect(h.map((e) => e.t)).toEqual([9000, 20_000]);
  });
});

describe("feed lag", () => {
  // The local clock is 900 ms behind the exchange (skew +900): an event stamped 1000 by the
  // exchange arrives at local 400, read raw as -600 ms, really 300 ms on its way.
  it.each([
    ["a local clock behind the exchange", -600, 900, 300],
    ["a local clock ahead of the exchange", 1200, -900, 300],
    ["no skew measured", 300, 0, 300],
    ["an over-correction, never below 0", 100, -400, 0],
    ["no book event yet", null, 900, null],
  ])("with %s", (_name, raw, skew, lag) => {
    expect(feedLagMs(raw, skew)).toBe(lag);
  });
});
