import { describe, expect, it } from "vitest";
import { analyzeClusters, type ClusterCell } from "./analyzeClusters";

const opts = { imbalanceRatio: 3, stackN: 3, unfinishedMinVol: 1 };
const cell = (price: number, buy: number, sell: number): ClusterCell => ({ price, buy, sell });

describe("analyzeClusters", () => {
  it("diagonal imbalance, unfinished row and delta extremes of a two-row column", () => {
    const f = analyzeClusters([cell(101, 1, 2), cell(100, 9, 0)], 1, opts);
    expect([...f.buyImbalance]).toEqual([100]); // 9 ≥ 3 × 2 (the sell one step above)
    expect([...f.sellImbalance]).toEqual([]); // 101 has nothing above, its sell 2 < 3 × 9
    expect([...f.unfinished]).toEqual([100]);
    expect(f.maxDeltaPrice).toBe(100);
    expect(f.minDeltaPrice).toBe(101);
  });

  it("a neighbour with nothing on the compared side makes any volume at the minimum imbalanced", () => {
    // The bottom row has no row below it, so its selling is never imbalanced.
    expect(analyzeClusters([cell(1, 0, 2), cell(2, 0, 0)], 1, opts).sellImbalance.size).toBe(0);
    const g = analyzeClusters([cell(1, 0, 0), cell(2, 0, 2)], 1, opts);
    expect([...g.sellImbalance]).toEqual([2]);
  });

  it.each([
    ["three in a row", [0.1, 0.2, 0.3], [0.1, 0.2, 0.3]],
    ["a one-step gap", [0.1, 0.2, 0.4], []],
  ])("stacked buy imbalances: %s", (_name, imbalanced, stacked) => {
    // Every imbalanced row buys 9 against the empty-sell row just above it.
    const cells: ClusterCell[] = [];
    for (let i = 1; i <= 5; i++) {
      const p = Math.round(i) / 10;
      cells.push(cell(p, imbalanced.includes(p) ? 9 : 0, imbalanced.includes(p) ? 0 : 1));
    }
    const f = analyzeClusters(cells, 0.1, opts);
    expect([...f.buyImbalance].sort()).toEqual(imbalanced);
    expect([...f.stacked].sort()).toEqual(stacked);
  });

  it("no cells or a step that is not positive gives the empty result", () => {
    for (const f of [analyzeClusters([], 1, opts), analyzeClusters([cell(1, 1, 0)], 0, opts)]) {
      expect(f.unfinished.size + f.buyImbalance.size).toBe(0);
      expect(f.maxDeltaPrice).toBeNull();
    }
  });
});
