import { describe, expect, it } from "vitest";
import {
  placeClearOf,
  fmtSignedUsd,
  layoutCells,
  legNetUsd,
  livePnlUsd,
  positionRr,
  reconcileTpFills,
  rrText,
  tradeRr,
  withRemainderQty,
} from "./positionBar";

const leg = (price: number, qty = 1, filledQty = 0) => ({ price, qty, filledQty });

describe("layoutCells", () => {
  it("places a long's fill from the entry mark to the live price", () => {
    const l = layoutCells({
      side: "LONG",
      entry: 100,
      price: 101.5,
      sl: 99,
      tps: [leg(103), leg(101), leg(102)],
    });
    expect(l.n).toBe(4);
    expect(l.entry).toBe(0.25);
    expect(l.tps.map((t) => t.price)).toEqual([101, 102, 103]);
    expect(l.tps.map((t) => t.right)).toEqual([0.5, 0.75, 1]);
    expect(l.fill).toEqual({ from: 0.25, to: 0.625, tone: "bull" });
    expect(l.slPct).toBeCloseTo(-1);
  });

  it("mirrors a short", () => {
    const l = layoutCells({ side: "SHORT", entry: 100, price: 100.5, sl: 101, tps: [leg(98)] });
    expect(l.fill).toEqual({ from: 0.25, to: 0.5, tone: "bear" });
    expect(l.pnlPct).toBeCloseTo(-0.5);
  });

  it("shows one cell and no fill without a stop, legs or live price", () => {
    const l = layoutCells({ side: "LONG", entry: 100, price: null, sl: null, tps: [] });
    expect(l).toMatchObject({ n: 0, entry: 0, pnlPct: null, fill: { tone: "none" } });
  });

  it("moves the fill true to the market inside unequal cells", () => {
    const l = layoutCells({
      side: "LONG",
      entry: 100,
      price: 103,
      sl: 99,
      tps: [leg(101), leg(105)],
    });
    expect(l.fill.to).toBeCloseTo((1 + 1 + 0.5) / 3);
  });
});

describe("take-profit fills", () => {
  it("marks only the leg closest to the drop as filled and drops the other vanished leg", () => {
    const seen = [leg(101, 0.25), leg(102, 0.5)];
    expect(reconcileTpFills(seen, [], 1, 0.7)).toEqual([leg(101, 0.25, 0.25)]);
  });

  it("forgets a leg that vanished while the size stayed, and resizes an unfilled one", () => {
    expect(reconcileTpFills([leg(101), leg(102)], [{ price: 102, qty: 2 }], 1, 1)).toEqual([
      leg(102, 2),
    ]);
  });

  it("gives a quantity-less leg what is left of the position", () => {
    expect(withRemainderQty([leg(101, 0.5, 0.2), leg(102, 0)], 1)).toEqual([
      leg(101, 0.5, 0.2),
      leg(102, 0.7),
    ]);
  });
});

describe("money", () => {
  it("weights reward to risk by leg quantity", () => {
    const rr = tradeRr(100, 98, [
      { price: 102, qty: 1 },
      { price: 106, qty: 3 },
    ]);
    expect(rr).toBe(2.5);
    expect(rrText(rr as number)).toBe("RR 1:2.50");
    expect(tradeRr(100, null, [{ price: 102, qty: 1 }])).toBeNull();
    expect(tradeRr(100, 98, [{ price: 102, qty: 0 }])).toBeNull();
  });

  // The one reward : risk of a position, the ladder's card and the chart's entry tag alike.
  it.each([
    ["legs weighted by quantity", 100, 98, [leg(102, 1), leg(106, 3)], 4, 2.5],
    ["a short", 200, 202, [leg(196, 1), leg(190, 1)], 2, 3.5],
    [
      "a closing leg counts as the rest of the position",
      100,
      98,
      [leg(102, 1), leg(106, 0)],
      4,
      2.5,
    ],
    ["a single closing target is the whole position", 100, 99.7, [leg(100.9, 0)], 0.5, 3],
    [
      "1R/2R/3R targets of a 0.3 % stop read 2",
      100,
      99.7,
      [leg(100.3, 1), leg(100.6, 1), leg(100.9, 1)],
      3,
      2,
    ],
    [
      "filled legs no longer count",
      100,
      98,
      [{ price: 102, qty: 1, filledQty: 1 }, leg(106, 1)],
      1,
      3,
    ],
    ["no stop", 100, null, [leg(102, 1)], 1, null],
    ["the stop at the entry", 100, 100, [leg(102, 1)], 1, null],
    ["no target", 100, 98, [], 1, null],
  ])("positionRr: %s", (_name, entry, sl, legs, size, want) => {
    const rr = positionRr(entry, sl, legs, size);
    if (want === null) expect(rr).toBeNull();
    else expect(rr).toBeCloseTo(want, 9);
  });

  it.each([
    [legNetUsd("LONG", 100, 110, 2, 5), "+$19.8"],
    [-150.4, "\u2212$150"],
    [0, "+$0.00"],
    [12.4, "+$12.4"],
    [-3.05, "\u2212$3.05"],
  ])("%f reads %s", (v, text) => {
    expect(fmtSignedUsd(v)).toBe(text);
  });

  it("has no live P&L without a positive price or entry", () => {
    expect(livePnlUsd(100, -2, 99)).toBe(2);
    expect(livePnlUsd(100, 1, null)).toBeNull();
    expect(livePnlUsd(100, 1, 0)).toBeNull();
    expect(livePnlUsd(0, 1, 100)).toBeNull();
  });
});

describe("the card beside the order overlay", () => {
  const overlay = { right: 300, height: 180 };
  it.each([
    ["no overlay", null, 1000, { x: 0, y: 0 }, { dx: 0, lift: 0 }],
    ["a wide panel: centred clear of it", overlay, 1200, { x: 0, y: 0 }, { dx: 0, lift: 0 }],
    [
      "the centred card would meet it: moved right",
      overlay,
      900,
      { x: 0, y: 0 },
      { dx: 38, lift: 0 },
    ],
    ["dragged left onto it: moved right", overlay, 1200, { x: -300, y: 0 }, { dx: 188, lift: 0 }],
    ["no room to its right: lifted above it", overlay, 600, { x: 0, y: 0 }, { dx: 0, lift: 180 }],
    [
      "dragged up past it: left where it was put",
      overlay,
      600,
      { x: 0, y: -200 },
      { dx: 0, lift: 0 },
    ],
  ] as const)("%s", (_, keep, parentW, offset, want) => {
    expect(placeClearOf(keep, parentW, 360, offset, 12)).toEqual(want);
  });
});
