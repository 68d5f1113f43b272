import { describe, expect, it } from "vitest";
import {
  GRID_MODES,
  addCoin,
  dragBoundary,
  dragColumn,
  fitFractions,
  loadGridState,
  normalizeCoin,
  readGridMode,
  removeCoin,
  replaceCoin,
  saveGridMode,
  saveGridState,
  setColumns,
  type GridMode,
  type GridState,
} from "./gridModel";

function memoryStorage(init: Record<string, string> = {}) {
  const map = new Map(Object.entries(init));
  return {
    map,
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
  };
}

const round4 = (xs: readonly number[]) => xs.map((x) => Math.round(x * 10000) / 10000);

function state(symbols: string[], cols: number, mode: GridMode = "charts"): GridState {
  return loadGridState(
    memoryStorage({
      [`${GRID_MODES[mode].prefix}symbols`]: JSON.stringify(symbols),
      [`${GRID_MODES[mode].prefix}cols`]: JSON.stringify(cols),
    }),
    mode,
  );
}

describe("fraction lists", () => {
  it.each([
    { list: [0.7, 0.3], n: 3, want: [0.4667, 0.2, 0.3333] },
    { list: [0.4667, 0.2, 0.3333], n: 2, want: [0.7, 0.3] },
    { list: [0.5, 0.5], n: 2, want: [0.5, 0.5] },
    { list: [], n: 4, want: [0.25, 0.25, 0.25, 0.25] },
    { list: [0, 0, 0], n: 2, want: [0, 0] },
    { list: [0.5, 0.5], n: 0, want: [] },
  ])("fits $list to $n entries", ({ list, n, want }) => {
    expect(round4(fitFractions(list, n))).toEqual(want);
  });

  it("2 → 3 → 2 columns gives the widths back", () => {
    const two = { ...state(["A", "B"], 2), colFracs: [0.7, 0.3] };
    const three = setColumns(two, 3);
    expect(round4(three.colFracs)).toEqual([0.4667, 0.2, 0.3333]);
    expect(round4(setColumns(three, 2).colFracs)).toEqual([0.7, 0.3]);
  });

  it.each([
    { name: "a drag that keeps both over 0.1", i: 1, d: 100, want: [0.6, 0.4] },
    { name: "a drag leaving the right under 0.1", i: 1, d: 450, want: null },
    { name: "a drag leaving the left under 0.1", i: 1, d: -450, want: null },
    { name: "the leading edge", i: 0, d: 10, want: null },
    { name: "a boundary past the end", i: 2, d: 10, want: null },
  ])("$name", ({ i, d, want }) => {
    const got = dragBoundary([0.5, 0.5], i, d, 1000);
    expect(got === null ? null : round4(got)).toEqual(want);
  });

  it("an axis without a size moves nothing", () => {
    expect(dragBoundary([0.5, 0.5], 1, 10, 0)).toBeNull();
  });

  it("a refused column drag leaves the state alone", () => {
    const s = state(["A", "B"], 2);
    expect(dragColumn(s, 1, 1000, 1000)).toBeNull();
  });
});

describe("coin entry", () => {
  it.each([
    ["eth", "ETHUSDT"],
    ["eth-usdt", "ETHUSDT"],
    ["  1000pepe ", "1000PEPEUSDT"],
    ["ETHUSDT", "ETHUSDT"],
    ["-- ", ""],
  ])("%j reads as %j", (typed, want) => {
    expect(normalizeCoin(typed)).toBe(want);
  });

  it('"eth-usdt" adds ETHUSDT; a coin already there or empty text changes nothing', () => {
    const s = state(["BTCUSDT"], 2);
    expect(addCoin(s, "eth-usdt")?.symbols).toEqual(["BTCUSDT", "ETHUSDT"]);
    expect(addCoin(s, "btc")).toBeNull();
    expect(addCoin(s, " ")).toBeNull();
  });

  it.each([
    { mode: "charts" as const, cap: 12 },
    { mode: "ladders" as const, cap: 20 },
  ])("the $mode grid refuses a coin past $cap", ({ mode, cap }) => {
    const full = state(
      Array.from({ length: cap }, (_, i) => `C${i}USDT`),
      GRID_MODES[mode].defaultCols,
      mode,
    );
    expect(full.symbols).toHaveLength(cap);
    expect(addCoin(full, "new")).toBeNull();
    expect(addCoin(removeCoin(full, 0), "new")?.symbols).toHaveLength(cap);
  });

  it("replacing keeps the cell's place and refuses a coin already in the grid", () => {
    const s = state(["BTCUSDT", "ETHUSDT", "SOLUSDT"], 2);
    expect(replaceCoin(s, 1, "xrp")?.symbols).toEqual(["BTCUSDT", "XRPUSDT", "SOLUSDT"]);
    expect(replaceCoin(s, 1, "sol")).toBeNull();
    expect(replaceCoin(s, 1, "")).toBeNull();
  });

  it("removing the only coin of the last row drops the row and the rest fill the height", () => {
    const s = { ...state(["A", "B", "C", "D", "E"], 2), rowFracs: [0.5, 0.3, 0.2] };
    const after = removeCoin(s, 4);
    expect(after.symbols).toEqual(["A", "B", "C", "D"]);
    expect(round4(after.rowFracs)).toEqual([0.625, 0.375]);
    // A removal inside the grid moves the later cells up in order.
    expect(removeCoin(s, 1).symbols).toEqual(["A", "C", "D", "E"]);
  });
});

describe("stored grid", () => {
  it.each([
    { stored: '"ladders"', want: "ladders" },
    { stored: '"charts"', want: "charts" },
    { stored: '"foo"', want: "charts" },
    { stored: "not json", want: "charts" },
    { stored: null, want: "charts" },
  ])("mode $stored opens $want", ({ stored, want }) => {
    const st = memoryStorage(stored === null ? {} : { "ht.grid.mode": stored });
    expect(readGridMode(st)).toBe(want);
  });

  it.each([
    { name: "a list with NaN", raw: "[0.5, NaN]" },
    { name: "a list with null (what JSON makes of Infinity)", raw: "[0.5, null]" },
    { name: "a list with 0", raw: "[1, 0]" },
    { name: "a list with a negative share", raw: "[1.2, -0.2]" },
    { name: "a string", raw: '"0.5,0.5"' },
  ])("$name falls back to the even split", ({ raw }) => {
    const st = memoryStorage({ "ht.grid.cols": "2", "ht.grid.colFracs": raw });
    expect(loadGridState(st, "charts").colFracs).toEqual([0.5, 0.5]);
  });

  it("each mode reads its own keys and unreadable values give that mode's defaults", () => {
    const st = memoryStorage({ "ht.grid.cols": '"three"', "ht.grid.symbols": "{}" });
    const charts = loadGridState(st, "charts");
    expect(charts.symbols).toEqual(GRID_MODES.charts.defaultSymbols);
    expect(charts.cols).toBe(2);
    const ladders = loadGridState(st, "ladders");
    expect(ladders.symbols).toEqual(GRID_MODES.ladders.defaultSymbols);
    expect(ladders.cols).toBe(4);
    expect(ladders.rowFracs).toHaveLength(3);
  });

  it("a saved state reads back the same, the mode included", () => {
    const st = memoryStorage();
    const s = dragColumn(setColumns(state(["AUSDT", "BUSDT", "CUSDT"], 2), 3), 1, 50, 1000);
    expect(s).not.toBeNull();
    saveGridState(st, s as GridState);
    saveGridMode(st, "ladders");
    expect(loadGridState(st, "charts")).toEqual(s);
    expect(readGridMode(st)).toBe("ladders");
    expect(st.map.has("ht.grid.ladders.symbols")).toBe(false);
  });

  it("a storage that refuses writes keeps the grid working", () => {
    const st = {
      getItem: () => null,
      setItem: () => {
        throw new Error("quota");
      },
    };
    expect(() => saveGridState(st, state(["AUSDT"], 1))).not.toThrow();
  });
});
