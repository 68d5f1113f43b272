import { describe, expect, it } from "vitest";
import { panelDefaults, type RadarSettings } from "../../prefs/panelSettings";
import {
  cutsDetail,
  nextSide,
  radarTable,
  wallAgeText,
  wallCounts,
  wallDollarsText,
  wallPriceText,
} from "./radarTable";
import type { WallRecord } from "./walls";

const wall = (over: Partial<WallRecord> = {}): WallRecord => ({
  symbol: "BTCUSDT",
  side: "bid",
  price: 100,
  quantity: 5000,
  value_usd: 500_000,
  distance_pct: -1,
  zscore: 4,
  lifetime_sec: 120,
  venue: "binance",
  ...over,
});

const CFG: RadarSettings = { ...panelDefaults().radar };
const ALL = { isHidden: () => false, venues: new Set(["binance", "bybit", "okx", "bitget"]) };

describe("the radar list", () => {
  const walls = [
    wall({ symbol: "AUSDT", value_usd: 300_000, zscore: 9, distance_pct: -3, lifetime_sec: 10 }),
    wall({ symbol: "BUSDT", value_usd: 900_000, zscore: 4, distance_pct: 0.5, lifetime_sec: 50 }),
    wall({ symbol: "CUSDT", value_usd: 600_000, zscore: 5, distance_pct: 2, lifetime_sec: 900 }),
  ];
  it.each([
    ["value", ["BUSDT", "CUSDT", "AUSDT"]],
    ["zscore", ["AUSDT", "CUSDT", "BUSDT"]],
    ["dist", ["BUSDT", "CUSDT", "AUSDT"]],
    ["age", ["CUSDT", "BUSDT", "AUSDT"]],
  ] as const)("sorted by %s", (sort, order) => {
    expect(radarTable(walls, ALL, { ...CFG, sort }).rows.map((w) => w.symbol)).toEqual(order);
  });

  it("cuts to the row limit after sorting", () => {
    expect(radarTable(walls, ALL, { ...CFG, limit: 2 }).rows.map((w) => w.symbol)).toEqual([
      "BUSDT",
      "CUSDT",
    ]);
  });

  it("leaves out hidden coins and switched-off exchanges, spot books under their exchange, before the thresholds", () => {
    const input = [
      wall({ symbol: "HIDUSDT" }),
      wall({ symbol: "OKUSDT", venue: "okx" }),
      wall({ symbol: "SPOTUSDT", venue: "spot" }),
      wall({ symbol: "BYSPUSDT", venue: "bybit_spot" }),
      wall({ symbol: "OKSPUSDT", venue: "okx_spot" }),
      wall({ symbol: "NOVUSDT", venue: undefined }),
      wall({ symbol: "SMALLUSDT", value_usd: 1000 }),
    ];
    const scope = {
      isHidden: (s: string) => s === "HIDUSDT",
      venues: new Set(["binance", "bybit"]),
    };
    const table = radarTable(input, scope, CFG);
    expect(table.visible.map((w) => w.symbol)).toEqual([
      "SPOTUSDT",
      "BYSPUSDT",
      "NOVUSDT",
      "SMALLUSDT",
    ]);
    expect(table.rows.map((w) => w.symbol)).toEqual(["SPOTUSDT", "BYSPUSDT", "NOVUSDT"]);
  });

  it("counts the screener's walls per coin over the same scope and thresholds, before the row limit", () => {
    const input = [
      wall({ symbol: "AUSDT", price: 1 }),
      wall({ symbol: "AUSDT", price: 2 }),
      wall({ symbol: "AUSDT", price: 3, value_usd: 150_000 }),
      wall({ symbol: "BUSDT", venue: "okx" }),
      wall({ symbol: "CUSDT", venue: "spot" }),
      wall({ symbol: "DUSDT" }),
      wall({ symbol: "EUSDT", venue: "bitget" }),
      wall({ symbol: "EUSDT", venue: "bybit_spot" }),
    ];
    const scope = { isHidden: (s: string) => s === "DUSDT", venues: new Set(["binance", "okx"]) };
    expect([...wallCounts(input, scope, { ...CFG, limit: 1 })]).toEqual([
      ["AUSDT", 2],
      ["BUSDT", 1],
      ["CUSDT", 1],
    ]);
  });
});

describe("the empty table's explanation", () => {
  it("counts a 150 k wall at z 1 under the size only", () => {
    const text = cutsDetail([wall({ value_usd: 150_000, zscore: 1 })], CFG);
    expect(text).toBe(
      "1 walls arrived. Cut by: $200K min (1) · z≥3 (0) · within 5% (0). Loosen them in the panel gear.",
    );
  });

  it("names the age and side cuts only when they are set", () => {
    const walls = [
      wall({ zscore: 1 }),
      wall({ distance_pct: -5.01 }),
      wall({ lifetime_sec: 30 }),
      wall({ side: "ask" }),
    ];
    expect(cutsDetail(walls, { ...CFG, minLifetimeSec: 60, side: "bid" })).toBe(
      "4 walls arrived. Cut by: $200K min (0) · z≥3 (1) · within 5% (1) · age (1) · side (1). " +
        "Loosen them in the panel gear.",
    );
  });
});

describe("the radar's cell texts", () => {
  it.each([
    [0, "0s"],
    [59.9, "59s"],
    [60, "1m"],
    [3599, "59m"],
    [3600, "1h"],
    [3660, "1h 1m"],
    [7200, "2h"],
  ])("a lifetime of %s s reads %s", (sec, text) => {
    expect(wallAgeText(sec)).toBe(text);
  });

  it.each([
    [64_123.456, "64123.46"],
    [1, "1.00"],
    [0.123456, "0.1235"],
  ])("the price %s reads %s", (price, text) => {
    expect(wallPriceText(price)).toBe(text);
  });

  it("values are whole dollars with grouped thousands", () => {
    expect(wallDollarsText(1_234_567.6)).toBe("1,234,568");
  });

  it("the side header cycles all → bid → ask → all", () => {
    expect([nextSide("all"), nextSide("bid"), nextSide("ask")]).toEqual(["bid", "ask", "all"]);
  });
});
