import { describe, expect, it } from "vitest";
import { parseHalvernLink } from "./deepLink";

describe("parseHalvernLink", () => {
  it.each([
    ["halvern://symbol/BTCUSDT", { kind: "symbol", symbol: "BTCUSDT" }],
    [
      "halvern://symbol/BTCUSDT?tf=5m&layout=scalp",
      { kind: "symbol", symbol: "BTCUSDT", tf: "5m", layout: "scalp" },
    ],
    ["HALVERN://symbol/ethusdt?tf=1h", { kind: "symbol", symbol: "ETHUSDT", tf: "1h" }],
    ["halvern:///symbol/SOLUSDT", { kind: "symbol", symbol: "SOLUSDT" }],
    ["halvern://symbol/BTC%55SDT", { kind: "symbol", symbol: "BTCUSDT" }],
    ["halvern://symbol/BTCUSDT/extra/segments", { kind: "symbol", symbol: "BTCUSDT" }],
    ["halvern://symbol/AB", { kind: "symbol", symbol: "AB" }],
    ["halvern://symbol/ABCDEFGHIJ0123456789", { kind: "symbol", symbol: "ABCDEFGHIJ0123456789" }],
    ["halvern://symbol/BTCUSDT?tf=&layout=", { kind: "symbol", symbol: "BTCUSDT" }],
    ["halvern://symbol/BTCUSDT?tf=5m&tf=1h", { kind: "symbol", symbol: "BTCUSDT", tf: "5m" }],
  ])("reads %s", (url, link) => {
    expect(parseHalvernLink(url)).toEqual(link);
  });

  it.each([
    ["a symbol of one character", "halvern://symbol/A"],
    ["a symbol of 21 characters", "halvern://symbol/ABCDEFGHIJ0123456789X"],
    ["a hyphen in the symbol", "halvern://symbol/BTC-USDT"],
    ["a malformed escape", "halvern://symbol/BTC%ZZ"],
    ["another scheme", "https://symbol/BTCUSDT"],
    ["another kind", "halvern://chart/BTCUSDT"],
    ["the kind in capitals", "halvern://SYMBOL/BTCUSDT"],
    ["the kind right after the colon", "halvern:symbol/BTCUSDT"],
    ["no symbol", "halvern://symbol/"],
    ["no URL at all", "BTCUSDT"],
    ["an empty text", ""],
  ])("refuses %s", (_what, url) => {
    expect(parseHalvernLink(url)).toBeNull();
  });
});
