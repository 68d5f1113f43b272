import { describe, expect, it } from "vitest";
import type { CandleClusters } from "../../market/cluster/clusterModel";
import { buildFootprint, type FootprintGeometry } from "./footprintCells";

const slice = (bins: Record<string, [number, number]>, open?: number, close?: number) => {
  const s: CandleClusters = { bucket_start: 0, bin_size: 1, clusters: {} };
  for (const [k, [buy_vol, sell_vol]] of Object.entries(bins))
    s.clusters[k] = { buy_vol, sell_vol };
  if (open !== undefined) s.open = open;
  if (close !== undefined) s.close = close;
  return s;
};

// Rows 110 (index 0) down to 91 (index 19), step 1.
const GEO: FootprintGeometry = {
  top: 110,
  step: 1,
  rows: 20,
  centre: 100,
  clX: 0,
  colW: 40.8,
  view: "split",
  qtyUnit: "coin",
};

describe("footprint cells", () => {
  it("sums bins into rows with each column's POC and a scale shared by all columns", () => {
    const fp = buildFootprint(
      [slice({ "100": [3, 1], "101": [1, 1] }, 100, 101), slice({ "100": [0, 2] })],
      GEO,
    );
    const row100 = fp.cells[10] ?? [];
    expect(row100[0]).toMatchObject({
      poc: true,
      frac: 1,
      deltaPos: true,
      splitBuy: "3.0",
      splitSell: "1.0",
    });
    expect(row100[1]).toMatchObject({ poc: true, frac: 0.5, deltaPos: false });
    expect(fp.cells[9]?.[1]).toBeNull();
    expect(fp.cells[0]).toEqual([]);
    expect(fp.frames[0]).toEqual({
      cx: 0,
      up: true,
      wickYTop: 180,
      wickYBot: 220,
      openY: 210,
      closeY: 190,
    });
    expect(fp.frames[1]?.cx).toBeCloseTo(40.8);
  });

  it("prints a negative delta with the minus sign, and no text on a column under 28 px", () => {
    const delta = buildFootprint([slice({ "100": [1, 3] })], { ...GEO, view: "delta" });
    expect(delta.cells[10]?.[0]?.deltaText).toBe("\u22122.0");
    const narrow = buildFootprint([slice({ "100": [1, 3] })], { ...GEO, colW: 27 });
    expect(narrow.cells[10]?.[0]).toEqual({ poc: true, frac: 1, deltaPos: false });
    const mid = buildFootprint([slice({ "100": [1, 3] })], { ...GEO, colW: 35 });
    expect(mid.cells[10]?.[0]?.totText).toBe("4.0");
  });

  it.each([
    [
      "a split cell offers its buy and sell numbers and the total to fall back on",
      "split",
      40.8,
      [210_000, 82_000],
      { splitBuy: "210k", splitSell: "82k", totText: "292k" },
    ],
    ["a split column under 40 px offers the total only", "split", 39, [3, 1], { totText: "4.0" }],
    ["a total cell offers the total", "total", 28, [4_100_000, 62_000_000], { totText: "66.1M" }],
    ["a delta cell offers the signed delta", "delta", 40.8, [2, 5], { deltaText: "\u22123.0" }],
  ] as const)("%s", (_name, view, colW, [buy, sell], text) => {
    const fp = buildFootprint([slice({ "100": [buy, sell] })], { ...GEO, view, colW });
    const cell = fp.cells[10]?.[0];
    const { splitBuy, splitSell, totText, deltaText } = cell ?? {};
    expect(
      Object.fromEntries(
        Object.entries({ splitBuy, splitSell, totText, deltaText }).filter(
          ([, v]) => v !== undefined,
        ),
      ),
    ).toEqual(text);
  });

  it("ignores a bin far outside the band: it neither moves the frame nor is drawn", () => {
    const fp = buildFootprint([slice({ "100": [1, 1], "5000": [9, 9] }, 100, 5000)], GEO);
    expect(fp.frames[0]).toMatchObject({ wickYTop: 200, wickYBot: 220, closeY: NaN });
    expect(fp.cells[10]?.[0]?.frac).toBe(1);
  });
});

describe("footprint reading aids", () => {
  it("marks the newest column's imbalances and delta extremes, and lists its rows for the leading line", () => {
    const fp = buildFootprint(
      [slice({ "90": [1, 1] }), slice({ "100": [9, 1], "101": [1, 1], "102": [0, 5] })],
      {
        ...GEO,
        analysis: { imbalance: true, deltaExtremes: true, unfinished: false, ratio: 3, stack: 3 },
      },
    );
    // Buying at 100 against selling one step above at 101: 9 ≥ 3 × 1.
    expect(fp.marks.get(10)).toMatchObject({ buy: true, stacked: false, deltaMax: true });
    expect(fp.marks.get(8)).toMatchObject({ deltaMin: true });
    expect(fp.leadingRows).toEqual([8, 9, 10]);
    const off = buildFootprint([slice({ "100": [9, 1] })], GEO);
    expect(off.marks.size).toBe(0);
  });
});

describe("footprint volume filters", () => {
  const red = { id: "a", mode: "abs", value: 300, bg: "#ff0000", fg: "#fff" } as const;
  const green = { id: "b", mode: "xnorm", value: 1.4, bg: "#00ff00", fg: "#fff" } as const;
  const wide = { id: "c", mode: "xnorm", value: 2, bg: "#0000ff", fg: "#fff" } as const;
  // Totals 4 and 2 in the first column, 2 in the second: at 100 that is $400, $200 and $200,
  // a mean of $266.7 over every cell of every column.
  const slices = [slice({ "100": [3, 1], "101": [1, 1] }), slice({ "100": [0, 2] })];

  it.each([
    ["no rules", [], 100, [undefined, undefined, undefined]],
    ["an absolute rule", [red], 100, ["#ff0000", undefined, undefined]],
    ["the last rule reached wins", [red, green], 100, ["#00ff00", undefined, undefined]],
    ["a multiple of the normal out of reach", [wide], 100, [undefined, undefined, undefined]],
    [
      "valued at the one price given, not the row's",
      [red],
      1000,
      ["#ff0000", "#ff0000", "#ff0000"],
    ],
    ["no price to value at", [red], 0, [undefined, undefined, undefined]],
  ] as const)("%s", (_name, rules, price, colours) => {
    const fp = buildFootprint(slices, { ...GEO, filters: { rules, price } });
    expect([fp.cells[10]?.[0], fp.cells[10]?.[1], fp.cells[9]?.[0]].map((c) => c?.vfColor)).toEqual(
      colours,
    );
  });

  it("reports a footprint whose every bin lies outside the band as empty", () => {
    expect(buildFootprint([slice({ "5000": [1, 1] }), slice({})], GEO).empty).toBe(true);
    expect(buildFootprint([slice({}), slice({ "100": [1, 0] })], GEO).empty).toBe(false);
  });
});
