import { describe, expect, it } from "vitest";
import { alignGaps, decideTrail, minTrailStep, trailStep, type TrailRecord } from "./trail";
import shared from "./trailCases.json";

describe("trailStep", () => {
  it.each([
    // side, price, gap, stop, new stop: the stop follows the price and never comes back
    ["BUY", 110, 5, 100, 105],
    ["BUY", 104, 5, 105, 105],
    ["BUY", 105, 2, 100, 103],
    ["BUY", 104, 2, 103, 103],
    ["SELL", 90, 5, 100, 95],
    ["SELL", 97, 5, 95, 95],
  ])("a %s at %s with gap %s moves the stop %s to %s", (side, price, gap, stop, want) => {
    const r = trailStep(side, price, gap, stop, [], 100);
    expect(r.sl).toBe(want);
    expect(r.slMove).toBe(Math.abs(want - stop));
    expect(r.tpMove).toBe(0);
  });

  it("leaves an untrailed stop and legs without a gap alone", () => {
    const r = trailStep("BUY", 130, null, 95, [{ price: 110, qty: 1, gap: null }], 100);
    expect(r).toEqual({ sl: 95, legs: [{ price: 110, qty: 1, gap: null }], slMove: 0, tpMove: 0 });
  });

  it("pushes gapped legs away from the price and returns them nearest to the entry first", () => {
    const legs = [
      { price: 85, qty: 1, gap: null },
      { price: 80, qty: 1, gap: 3 }, // already better than price - gap: stays
      { price: 92, qty: 1, gap: 5 },
    ];
    const r = trailStep("SELL", 95, null, 105, legs, 100);
    expect(r.legs).toEqual([
      { price: 90, qty: 1, gap: 5 },
      { price: 85, qty: 1, gap: null },
      { price: 80, qty: 1, gap: 3 },
    ]);
    expect(r.tpMove).toBe(2);
    const long = trailStep(
      "BUY",
      105,
      null,
      95,
      [
        { price: 106, qty: 1, gap: 10 },
        { price: 112, qty: 2, gap: null },
      ],
      100,
    );
    expect(long.legs).toEqual([
      { price: 112, qty: 2, gap: null },
      { price: 115, qty: 1, gap: 10 },
    ]);
    expect(long.tpMove).toBe(9);
  });
});

describe("alignGaps", () => {
  it.each([
    [[1, 2, 3], 2, [2, 3]], // the filled, nearest legs' gaps go from the front
    [[1], 3, [1, null, null]],
    [[null, 2], 2, [null, 2]],
    [[4], 0, []],
  ])("alignGaps(%j, %s) = %j", (gaps, n, want) => {
    expect(alignGaps(gaps, n)).toEqual(want);
  });
});

describe("minTrailStep", () => {
  it.each([
    [5, [20, null], 0.1, 0.5], // a tenth of the smallest gap
    [null, [null], 0.1, 0.2], // two ticks
    [null, [], 0, 0],
  ])("minTrailStep(%s, %j, %s) = %s", (slGap, tpGaps, tick, want) => {
    expect(minTrailStep(slGap, tpGaps, tick)).toBeCloseTo(want, 12);
  });
});

describe("decideTrail", () => {
  const record: TrailRecord = { side: "BUY", entry: 100, slGap: 5, tpGaps: [2, 10], tick: 0.1 };
  const legs = [{ price: 112, qty: 1 }];

  it.each([
    ["the position is flat", { amt: 0, entry: 100, mark: 110 }],
    ["the position flipped", { amt: -1, entry: 100, mark: 110 }],
    ["the entry changed", { amt: 2, entry: 100.001, mark: 110 }],
  ])("drops the trail when %s", (_, position) => {
    expect(decideTrail(record, position, 95, legs)).toEqual({ drop: true });
  });

  it("does nothing without a mark, without a resting stop to trail, or for a small move", () => {
    expect(decideTrail(record, { amt: 1, entry: 100, mark: 0 }, 95, legs)).toBeNull();
    expect(decideTrail(record, { amt: 1, entry: 100, mark: 130 }, null, legs)).toBeNull();
    // The stop would go from 104.5 to 104.9 and the leg stay: 0.4 is below a tenth of the 5 gap.
    // The entry differs within the tolerance, so the trail is kept.
    const far = [{ price: 125, qty: 1 }];
    expect(
      decideTrail(record, { amt: 1, entry: 100.0000000001, mark: 109.9 }, 104.5, far),
    ).toBeNull();
    expect(decideTrail(record, { amt: 1, entry: 100, mark: 110.1 }, 104.5, far)).toMatchObject({
      sl: 105.1,
    });
  });

  it("moves the resting stop and the legs with the gaps that still apply", () => {
    // Gaps [2, 10] align to the one resting leg as [10]: the filled nearest leg's gap goes.
    expect(decideTrail(record, { amt: 1, entry: 100, mark: 110 }, 95, legs)).toEqual({
      sl: 105,
      legs: [{ price: 120, qty: 1 }],
      tpGaps: [10],
    });
  });

  it("moves only the legs when no stop is trailed or resting", () => {
    const noStop: TrailRecord = { ...record, slGap: null };
    expect(decideTrail(noStop, { amt: 1, entry: 100, mark: 110 }, null, legs)).toEqual({
      sl: null,
      legs: [{ price: 120, qty: 1 }],
      tpGaps: [10],
    });
  });

  it("never replaces orders that would not move", () => {
    const still: TrailRecord = { side: "SELL", entry: 100, slGap: null, tpGaps: [], tick: 0 };
    expect(
      decideTrail(still, { amt: -1, entry: 100, mark: 90 }, 105, [{ price: 80, qty: 1 }]),
    ).toBeNull();
  });
});

// The service trails a position with its own port of these rules; both run this one table.
describe("decideTrail shared cases", () => {
  it.each(shared.cases.map((c) => [c.name, c] as const))("%s", (_, c) => {
    const got = decideTrail(c.record as TrailRecord, c.position, c.stop, c.legs);
    expect(got).toEqual(c.want);
  });
});
