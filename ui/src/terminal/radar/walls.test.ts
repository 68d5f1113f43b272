import { describe, expect, it } from "vitest";
import {
  bookOfWallVenue,
  confirmWall,
  countCuts,
  filterWalls,
  isHighlightWorthy,
  medianValueUsd,
  readWall,
  venueOfFrameType,
  wallsForSymbol,
  wallVenueOfFeed,
  type WallFilter,
  type WallRecord,
} from "./walls";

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

const CFG: WallFilter = {
  minUsd: 200_000,
  minZScore: 3,
  maxDistPct: 5,
  side: "all",
  minLifetimeSec: 60,
};

describe("reading scanner records", () => {
  const raw = {
    symbol: "ETHUSDT",
    side: "ask",
    price: 3000,
    quantity: 100,
    value_usd: 300_000,
    distance_pct: 0.4,
    zscore: 3.5,
    intensity: 2,
    mid_price: 2988,
  };

  it("keeps a well-formed wall, tagged with its venue, a missing lifetime read as 0", () => {
    expect(readWall(raw, "bybit")).toEqual({ ...raw, lifetime_sec: 0, venue: "bybit" });
  });

  it.each([
    ["a lower-case symbol", { symbol: "ethusdt" }],
    ["a symbol with a path in it", { symbol: "ETH/../USDT" }],
    ["a 21-character symbol", { symbol: "ABCDEFGHIJKLMNOPQUSDT" }],
    ["a dollar-to-dollar pair", { symbol: "USDCUSDT" }],
    ["an unknown side", { side: "buy" }],
    ["a price sent as text", { price: "3000" }],
    ["a missing notional", { value_usd: undefined }],
    ["an unreadable lifetime", { lifetime_sec: "long" }],
    ["an unreadable mid price", { mid_price: {} }],
  ])("drops %s", (_name, over) => {
    expect(readWall({ ...raw, ...over }, "binance")).toBeNull();
  });

  it.each([null, 7, "wall", []])("drops the entry %j", (entry) => {
    expect(readWall(entry, "binance")).toBeNull();
  });

  it.each([
    ["global_update", "binance"],
    ["global_update_bybit", "bybit"],
    ["global_update_bybit_spot", "bybit_spot"],
    ["global_update_spot", "spot"],
    ["global_update_", null],
    ["global_updates", null],
    ["global_update_Bybit", null],
    ["impulse", null],
    ["ping", null],
    [undefined, null],
  ])("frame type %j is venue %j", (type, venue) => {
    expect(venueOfFrameType(type)).toBe(venue);
  });
});

describe("the book a wall stands in", () => {
  it.each([
    [undefined, "binance", false],
    ["binance", "binance", false],
    ["spot", "binance", true],
    ["okx", "okx", false],
    ["bybit_spot", "bybit", true],
  ])("venue %j is %s's book, spot %s", (venue, exchange, spot) => {
    expect(bookOfWallVenue(venue)).toEqual({ exchange, spot });
  });

  it.each([
    ["binance", "binance"],
    ["binance-spot", "spot"],
    ["okx", "okx"],
    ["bitget", "bitget"],
  ])("a panel streaming %s draws the walls tagged %s", (feed, venue) => {
    expect(wallVenueOfFeed(feed)).toBe(venue);
  });
});

describe("the wall filter", () => {
  it.each([
    [
      "every threshold met exactly",
      wall({ value_usd: 200_000, zscore: 3, distance_pct: 5, lifetime_sec: 60 }),
      true,
    ],
    ["a distance of −5.01 against 5 %", wall({ distance_pct: -5.01 }), false],
    ["a distance of −5 against 5 %", wall({ distance_pct: -5 }), true],
    ["a notional a dollar short", wall({ value_usd: 199_999 }), false],
    ["a z-score just short", wall({ zscore: 2.99 }), false],
    ["a lifetime a second short", wall({ lifetime_sec: 59 }), false],
  ])("%s: kept %s", (_name, w, kept) => {
    expect(filterWalls([w], CFG)).toEqual(kept ? [w] : []);
  });

  it("a side filter keeps only that side", () => {
    const walls = [wall({ side: "bid" }), wall({ side: "ask" })];
    expect(filterWalls(walls, { ...CFG, side: "ask" }).map((w) => w.side)).toEqual(["ask"]);
    expect(filterWalls(walls, CFG)).toHaveLength(2);
  });

  it("counts each cut wall once, under the first threshold it fails", () => {
    const walls = [
      wall({ value_usd: 150_000, zscore: 1 }),
      wall({ zscore: 1, distance_pct: 9 }),
      wall({ distance_pct: 9, lifetime_sec: 0 }),
      wall({ lifetime_sec: 0, side: "ask" }),
      wall({ side: "ask" }),
      wall(),
    ];
    expect(countCuts(walls, { ...CFG, side: "bid" })).toEqual({
      min: 1,
      z: 1,
      dist: 1,
      age: 1,
      side: 1,
    });
  });
});

describe("the highlight test", () => {
  it("walls of 1, 2, 3 and 100 M: median 2.5 M, only the 100 M wall stands out", () => {
    const walls = [3e6, 1e6, 100e6, 2e6].map((value_usd) => wall({ value_usd }));
    const median = medianValueUsd(walls);
    expect(median).toBe(2.5e6);
    expect(walls.filter((w) => isHighlightWorthy(w, median)).map((w) => w.value_usd)).toEqual([
      100e6,
    ]);
  });

  it.each([
    [[], 0],
    [[7], 7],
    [[5, 1, 3], 3],
  ])("the median of %j is %d", (values, median) => {
    expect(medianValueUsd(values.map((value_usd) => ({ value_usd })))).toBe(median);
  });

  it("nothing stands out against a median of 0", () => {
    expect(isHighlightWorthy({ value_usd: 1e9 }, 0)).toBe(false);
    expect(isHighlightWorthy({ value_usd: 500 }, 100)).toBe(true);
  });
});

describe("one symbol's walls", () => {
  const frame = {
    type: "global_update" as const,
    ts: 0,
    count: 4,
    data: [
      wall({ venue: "bybit", price: 1 }),
      wall({ venue: "bybit_spot", price: 2 }),
      wall({ venue: undefined, price: 3 }),
      wall({ symbol: "ETHUSDT", venue: "bybit", price: 4 }),
    ],
  };
  it.each([
    ["bybit", [1]],
    ["bybit_spot", [2]],
    [undefined, [3]],
    ["okx", []],
  ])("on %j: prices %j", (venue, prices) => {
    expect(wallsForSymbol(frame, "BTCUSDT", venue).map((w) => w.price)).toEqual(prices);
  });

  it("before any frame there are none", () => {
    expect(wallsForSymbol(null, "BTCUSDT")).toEqual([]);
  });
});

describe("confirming a wall against the live book", () => {
  // A wall of 1,000,000 at 100: the book must hold a level of at least 400,000 within 0.15 %.
  const book = (bids: [number, number][], asks: [number, number][] = []) => ({ bids, asks });
  it.each([
    ["a 400,000 level at the price", book([[100, 4000]]), true],
    ["a 399,000 level at the price", book([[100, 3990]]), false],
    ["the level on the ask side", book([], [[100, 4000]]), true],
    ["the level 0.14 % away", book([[100.14, 4000]]), true],
    ["the level 0.15 % away", book([[100.15, 4000]]), false],
    [
      "the largest level counts, not the sum",
      book([
        [100, 2000],
        [100.1, 2000],
      ]),
      false,
    ],
    ["an empty book", book([]), false],
  ])("%s", (_what, levels, confirmed) => {
    expect(confirmWall(levels, 100, 1_000_000)).toBe(confirmed);
  });

  it("a small wall still needs 25 times the price", () => {
    // 40 % of a 5,000 wall is 2,000, but the level must also reach 25 × 100 = 2,500.
    expect(confirmWall(book([[100, 24]]), 100, 5000)).toBe(false);
    expect(confirmWall(book([[100, 25]]), 100, 5000)).toBe(true);
  });
});
