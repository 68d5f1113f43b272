import { describe, expect, it } from "vitest";
import { volumeNodes, type ProfileRow } from "./volumeNodes";

const rows = (pairs: [number, number][]): ProfileRow[] =>
  pairs.map(([price, total]) => ({ price, buy: total, sell: 0, total, delta: total }));

describe("volumeNodes", () => {
  it("zones of rows above 35 % of the POC, merged across gaps of up to two bins", () => {
    const nodes = volumeNodes(
      rows([
        [1, 10],
        [2, 2], // below the floor: closes the zone
        [3, 4],
        [6, 5], // 3 bins above 3 (> 2.5): a new zone
        [8, 4], // 2 bins above 6: joins
      ]),
      1,
    );
    expect(nodes.map((n) => [n.lo, n.hi, n.total, n.poc])).toEqual([
      [1, 1, 10, true],
      [6, 8, 9, false],
      [3, 3, 4, false],
    ]);
    expect(nodes[1]!.price).toBeCloseTo((6 * 5 + 8 * 4) / 9, 12);
    expect(nodes[1]!.strength).toBeCloseTo(0.9, 12);
  });

  // A gap of one empty bin is bridged, but a row that is there and under the floor splits.
  it.each([
    {
      name: "100, 101, 103 → one zone across the empty 102",
      profile: [
        [100, 10],
        [101, 10],
        [103, 10],
      ] as [number, number][],
      want: [[100, 103]],
    },
    {
      name: "with 102 under the floor → two zones",
      profile: [
        [100, 10],
        [101, 10],
        [102, 1],
        [103, 10],
      ] as [number, number][],
      want: [
        [100, 101],
        [103, 103],
      ],
    },
  ])("$name", ({ profile, want }) => {
    const zones = volumeNodes(rows(profile), 1).map((n) => [n.lo, n.hi]);
    expect(zones).toEqual(want);
  });

  it("keeps the POC zone in the last place when it would fall beyond the limit", () => {
    const nodes = volumeNodes(
      rows([
        [1, 8],
        [2, 8],
        [10, 9], // the POC row alone
        [20, 8],
        [21, 8],
      ]),
      1,
      { maxNodes: 2 },
    );
    expect(nodes.map((n) => [n.lo, n.poc])).toEqual([
      [1, false],
      [10, true],
    ]);
  });

  it("scales strength to the strongest zone, which may hold many rows beside the POC row", () => {
    const nodes = volumeNodes(
      rows([
        [1, 8],
        [2, 8],
        [3, 8],
        [4, 8],
        [10, 9], // the POC row alone: a fifth of the zone below it
      ]),
      1,
    );
    expect(nodes.map((n) => [n.lo, n.hi, n.strength])).toEqual([
      [1, 4, 1],
      [10, 10, 9 / 32],
    ]);
  });

  it("nothing for no rows, a bin size that is not positive or an empty profile", () => {
    expect(volumeNodes([], 1)).toEqual([]);
    expect(volumeNodes(rows([[1, 1]]), 0)).toEqual([]);
    expect(volumeNodes(rows([[1, 0]]), 1)).toEqual([]);
  });
});
