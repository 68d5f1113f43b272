import { describe, expect, it } from "vitest";
import { bookMsg } from "./bookFeed";

describe("a book payload is read for its own coin and venue only, keeping its good levels", () => {
  it.each<[string, unknown, object | null]>([
    [
      "well-formed levels are read as sent",
      { symbol: "BTCUSDT", venue: "binance", bids: [[99, 1]], asks: [[101, 2]], seq: 7, ts: 5 },
      { symbol: "BTCUSDT", bids: [[99, 1]], asks: [[101, 2]], seq: 7, ts: 5 },
    ],
    [
      "no venue means binance",
      { symbol: "BTCUSDT", bids: [], asks: [[101, 2]] },
      { symbol: "BTCUSDT", bids: [], asks: [[101, 2]] },
    ],
    [
      "a malformed level is dropped, the others keep their order",
      { symbol: "BTCUSDT", bids: [[99, 1], [98, "2"], null, [97], [96, 3]], asks: [[101, 2]] },
      {
        symbol: "BTCUSDT",
        bids: [
          [99, 1],
          [96, 3],
        ],
        asks: [[101, 2]],
      },
    ],
    ["another coin", { symbol: "ETHUSDT", bids: [], asks: [] }, null],
    ["another venue", { symbol: "BTCUSDT", venue: "bybit", bids: [], asks: [] }, null],
    ["a side that is not a list", { symbol: "BTCUSDT", bids: {}, asks: [] }, null],
    ["no object", "BTCUSDT", null],
  ])("%s", (_, payload, want) => {
    expect(bookMsg(payload, "BTCUSDT", "binance")).toEqual(want);
  });

  it("leaves the payload as it came", () => {
    const payload = {
      symbol: "BTCUSDT",
      bids: [
        [99, 1],
        [98, "x"],
      ],
      asks: [[101, 2]],
    };
    const sent = structuredClone(payload);
    bookMsg(payload, "BTCUSDT", "binance");
    expect(payload).toEqual(sent);
  });
});
