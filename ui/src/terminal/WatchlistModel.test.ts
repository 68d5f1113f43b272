import { describe, expect, it } from "vitest";
import { panelDefaults } from "../prefs/panelSettings";
import type { SymbolInfo } from "../shared/symbols";
import type { Ticker24h } from "../shared/tickers";
import { ALL_VENUES, type Venue } from "../shared/venues";
import {
  ageShort,
  buildRows,
  compactUsd,
  nextSort,
  priceText,
  sortRows,
  type WatchInput,
  type WatchRow,
  type WatchSources,
} from "./WatchlistModel";

const info = (symbol: string, venue: Venue = "binance", baseAsset?: string): SymbolInfo => ({
  symbol,
  baseAsset: baseAsset ?? symbol.replace(/USDT$/, ""),
  venue,
});

const ticker = (symbol: string, last: number, quoteVolume: number, changePct = 0): Ticker24h => ({
  symbol,
  last,
  changePct,
  quoteVolume,
  high: last,
  low: last,
});

const UNIVERSE = [
  info("ADAUSDT"),
  info("BTCUSDT"),
  info("SOLUSDT"),
  info("SOONUSDT", "bybit"),
  info("XUSDT", "okx", "XSO"),
];

function input(over: Partial<WatchInput> = {}, src: Partial<WatchSources> = {}): WatchInput {
  return {
    universe: UNIVERSE,
    tickers: new Map([
      ["ADAUSDT", ticker("ADAUSDT", 0.5, 3e7)],
      ["BTCUSDT", ticker("BTCUSDT", 60000, 9e9)],
      ["SOLUSDT", ticker("SOLUSDT", 150, 1e9)],
    ]),
    walls: new Map(),
    search: "",
    screener: panelDefaults().screener,
    venues: new Set(ALL_VENUES),
    now: 1_000_000,
    sources: {
      isHidden: () => false,
      armedAlerts: () => [],
      impulseFor: () => null,
      botFor: () => null,
      groupOf: () => null,
      groupOrder: ["blue", "green", "red", "amber", "violet"],
      groupColor: () => "#000",
      groupLabel: (g) => g,
      hideSymbol: () => {},
      chooseGroup: () => {},
      subscribe: () => () => {},
      ...src,
    },
    ...over,
  };
}

const symbols = (rows: readonly WatchRow[]) => rows.map((r) => r.symbol);

describe("watchlist rows", () => {
  it.each([
    ["", ["ADAUSDT", "BTCUSDT", "SOLUSDT"]],
    ["S", ["ADAUSDT", "BTCUSDT", "SOLUSDT"].filter((s) => s.includes("S"))],
    [" so ", ["SOLUSDT", "SOONUSDT", "XUSDT"]],
  ])("search %j shows %j", (search, expected) => {
    expect(symbols(buildRows(input({ search })).rows)).toEqual(expected);
  });

  it("a search reaches coins the group and screener filters hide; hidden coins stay out", () => {
    const screener = { ...panelDefaults().screener, onlyGroups: ["red"], minQuoteVolume: 5e9 };
    const hidden = (s: string) => s === "SOONUSDT";
    expect(buildRows(input({ screener }, { isHidden: hidden }))).toEqual({
      rows: [],
      hiddenByFilters: 0,
    });
    const noGroups = { ...screener, onlyGroups: [] };
    const plain = buildRows(input({ screener: noGroups }, { isHidden: hidden }));
    expect([symbols(plain.rows), plain.hiddenByFilters]).toEqual([["BTCUSDT"], 2]);
    const found = buildRows(input({ screener, search: "so" }, { isHidden: hidden }));
    expect(symbols(found.rows)).toEqual(["SOLUSDT", "XUSDT"]);
  });

  it("switching a venue off removes its coins", () => {
    const venues = new Set<Venue>(["binance", "bybit"]);
    expect(symbols(buildRows(input({ search: "so", venues })).rows)).toEqual([
      "SOLUSDT",
      "SOONUSDT",
    ]);
  });

  it("the nearest alert on either side, and none without a ticker", () => {
    const alert = (symbol: string, price: number, id: string) =>
      ({ symbol, price, id, kind: "alert", label: "" }) as const;
    const alerts = [
      alert("SOLUSDT", 160, "a"),
      alert("SOLUSDT", 147, "b"),
      alert("SOONUSDT", 1, "c"),
    ];
    const { rows } = buildRows(input({ search: "so" }, { armedAlerts: () => alerts }));
    expect(rows.map((r) => r.alert)).toEqual([{ price: 147, distPct: -2, id: "b" }, null, null]);
  });
});

describe("watchlist sorting", () => {
  const row = (symbol: string, over: Partial<WatchRow> = {}): WatchRow => ({
    symbol,
    venue: "binance",
    walls: 0,
    alert: null,
    impulse: null,
    bot: null,
    group: null,
    ...over,
  });

  it.each([
    [{ key: "quoteVolume", dir: "desc" }, "changePct", { key: "changePct", dir: "desc" }],
    [{ key: "changePct", dir: "desc" }, "changePct", { key: "changePct", dir: "asc" }],
    [{ key: "quoteVolume", dir: "desc" }, "symbol", { key: "symbol", dir: "asc" }],
    [{ key: "symbol", dir: "asc" }, "group", { key: "group", dir: "asc" }],
  ] as const)("from %j a click on %s sorts %j", (from, key, to) => {
    expect(nextSort(from, key)).toEqual(to);
  });

  it("by alert descending the nearest first, whichever side; none last", () => {
    const rows = [
      row("A"),
      row("B", { alert: { price: 102, distPct: 2, id: "b" } }),
      row("C", { alert: { price: 99.7, distPct: -0.3, id: "c" } }),
    ];
    expect(symbols(sortRows(rows, { key: "alert", dir: "desc" }, []))).toEqual(["C", "B", "A"]);
  });

  it("a coin without a ticker sorts last by price and volume descending", () => {
    const rows = [row("A"), row("B", { ticker: ticker("B", 2, 10) })];
    for (const key of ["price", "quoteVolume"] as const) {
      expect(symbols(sortRows(rows, { key, dir: "desc" }, []))).toEqual(["B", "A"]);
    }
  });

  it.each(["asc", "desc"] as const)("by group %s ungrouped last, each group by volume", (dir) => {
    const order = ["blue", "green"];
    const rows = [
      row("N", { ticker: ticker("N", 1, 1e12) }),
      row("G1", { group: "green", ticker: ticker("G1", 1, 5) }),
      row("B1", { group: "blue", ticker: ticker("B1", 1, 1) }),
      row("G2", { group: "green", ticker: ticker("G2", 1, 50) }),
      row("B2", { group: "blue" }),
    ];
    const expected = dir === "asc" ? ["B1", "B2", "G2", "G1", "N"] : ["G2", "G1", "B1", "B2", "N"];
    expect(symbols(sortRows(rows, { key: "group", dir }, order))).toEqual(expected);
  });
});

describe("watchlist numbers", () => {
  it.each([
    [1000, "1000.0"],
    [999.5, "999.500"],
    [0.5, "0.50000"],
    [0.004, "0.00400000"],
  ])("price %s reads %s", (v, text) => {
    expect(priceText(v)).toBe(text);
  });

  it.each([
    [1.25e9, "1.3B"],
    [3.4e7, "34M"],
    [5600, "6K"],
    [420, "420"],
    [-2.5e6, "-3M"],
  ])("volume %s reads %s", (v, text) => {
    expect(compactUsd(v)).toBe(text);
  });

  it.each([
    [12_400, "12s"],
    [90_000, "2m"],
    [5_400_000, "1.5h"],
  ])("an impulse %s ms old reads %s", (ms, text) => {
    expect(ageShort(ms)).toBe(text);
  });
});
