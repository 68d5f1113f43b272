import { describe, expect, it } from "vitest";
import { buildMiniFrame, MINI_SPANS, miniSpanLabel, miniStep, nextMiniSpan } from "./miniFrame";

const side = (levels: [number, number][]) => new Map(levels);

describe("mini ladder rows", () => {
  it("splits the span over the rows as whole ticks", () => {
    expect(miniStep(100, 0.01, 40, 0.01)).toBeCloseTo(0.03);
    expect(miniStep(100, 1, 40, 0.01)).toBe(1);
  });

  it("sums dollars per row around the mid, ignoring levels out of view", () => {
    const f = buildMiniFrame(
      side([
        [99, 2],
        [98.5, 1],
        [50, 100],
      ]),
      side([
        [101, 1],
        [102, 3],
      ]),
      0.5,
      6,
      0.06,
    );
    expect(f).not.toBeNull();
    const frame = f as NonNullable<typeof f>;
    // mid 100, step 1: rows 103 … 98
    expect(frame.step).toBe(1);
    expect(frame.rows.map((r) => r.price)).toEqual([103, 102, 101, 100, 99, 98]);
    expect(frame.rows.map((r) => [r.bidUsd, r.askUsd])).toEqual([
      [0, 0],
      [0, 306],
      [0, 101],
      [0, 0],
      [198, 0],
      [98.5, 0],
    ]);
    expect(frame.maxUsd).toBe(306);
    expect(frame.bidShare).toBeCloseTo(296.5 / (296.5 + 407));
  });

  it.each([
    ["only bids", side([[99, 1]]), side([]), 0.01, 40],
    ["no tick", side([[99, 1]]), side([[101, 1]]), 0, 40],
    ["two rows", side([[99, 1]]), side([[101, 1]]), 0.01, 2],
  ])("has no frame with %s", (_n, bids, asks, tick, rows) => {
    expect(buildMiniFrame(bids, asks, tick, rows, 0.01)).toBeNull();
  });

  it("labels and steps through the spans, stopping at the ends", () => {
    expect(MINI_SPANS.map(miniSpanLabel)).toEqual(["±0.10%", "±0.25%", "±0.5%", "±1.0%", "±2.0%"]);
    expect(nextMiniSpan(0.01, true)).toBe(0.02);
    expect(nextMiniSpan(0.04, true)).toBe(0.04);
    expect(nextMiniSpan(0.002, false)).toBe(0.002);
  });
});
