import { describe, expect, it } from "vitest";
import { LadderModel, type PriceLevel } from "./model";

/** A side as its levels, highest price first. */
const levelsOf = (side: Map<number, number>) => [...side].sort((a, b) => b[0] - a[0]);

describe("a book delta changes only the prices it names", () => {
  const bids: PriceLevel[] = [
    [99.9, 1],
    [99.8, 2],
    [99.7, 3],
  ];
  const asks: PriceLevel[] = [
    [100.2, 5],
    [100.1, 4],
  ];
  // Each case: the delta's bids and asks, then the book's bids and asks after it.
  it.each<[string, PriceLevel[], PriceLevel[], PriceLevel[], PriceLevel[]]>([
    [
      "a size of 0 removes the level, one never held is ignored",
      [
        [99.8, 0],
        [99.5, 0],
      ],
      [[100.2, 0]],
      [
        [99.9, 1],
        [99.7, 3],
      ],
      [[100.1, 4]],
    ],
    [
      "a new size replaces the held one",
      [[99.9, 1.5]],
      [[100.1, 0.25]],
      [
        [99.9, 1.5],
        [99.8, 2],
        [99.7, 3],
      ],
      [
        [100.2, 5],
        [100.1, 0.25],
      ],
    ],
    [
      "a new level between the held prices is added",
      [[99.85, 7]],
      [[100.15, 8]],
      [
        [99.9, 1],
        [99.85, 7],
        [99.8, 2],
        [99.7, 3],
      ],
      [
        [100.2, 5],
        [100.15, 8],
        [100.1, 4],
      ],
    ],
    [
      "a level beyond the held depth is kept",
      [[90, 9]],
      [[110, 10]],
      [
        [99.9, 1],
        [99.8, 2],
        [99.7, 3],
        [90, 9],
      ],
      [
        [110, 10],
        [100.2, 5],
        [100.1, 4],
      ],
    ],
    [
      "a bid crossing the best ask is kept as sent",
      [[100.15, 1]],
      [],
      [
        [100.15, 1],
        [99.9, 1],
        [99.8, 2],
        [99.7, 3],
      ],
      [
        [100.2, 5],
        [100.1, 4],
      ],
    ],
    [
      "the last change of a price in one delta wins",
      [
        [99.9, 6],
        [99.9, 0],
        [99.6, 0],
        [99.6, 4],
      ],
      [],
      [
        [99.8, 2],
        [99.7, 3],
        [99.6, 4],
      ],
      [
        [100.2, 5],
        [100.1, 4],
      ],
    ],
  ])("%s", (_, deltaBids, deltaAsks, wantBids, wantAsks) => {
    const m = new LadderModel();
    m.applySnapshot({ symbol: "X", bids, asks, seq: 1 });
    m.applyDelta({ symbol: "X", bids: deltaBids, asks: deltaAsks, seq: 2 });
    expect(levelsOf(m.bids)).toEqual(wantBids);
    expect(levelsOf(m.asks)).toEqual(wantAsks);
  });
});
