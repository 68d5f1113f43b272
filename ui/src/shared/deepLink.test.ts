import { describe, expect, it } from "vitest";
import { readHalvernLink } from "./deepLink";

describe("readHalvernLink", () => {
  it.each([
    ["halvern://symbol/BTCUSDT", { kind: "symbol", symbol: "BTCUSDT" }],
    [
      "halvern://symbol/BTCUSDT?tf=5m&layout=focus",
      { kind: "symbol", symbol: "BTCUSDT", tf: "5m", layout: "focus" },
    ],
    ["HALVERN://symbol/ethusdt?tf=1h", { kind: "symbol", symbol: "ETHUSDT", tf: "1h" }],
    ["halvern:///symbol/SOLUSDT", { kind: "symbol", symbol: "SOLUSDT" }],
    ["halvern:/symbol/SOLUSDT", { kind: "symbol", symbol: "SOLUSDT" }],
    ["halvern://symbol//SOLUSDT", { kind: "symbol", symbol: "SOLUSDT" }],
    ["halvern://symbol/BTC%55SDT", { kind: "symbol", symbol: "BTCUSDT" }],
    ["halvern://symbol/BTCUSDT/extra/segments", { kind: "symbol", symbol: "BTCUSDT" }],
    ["halvern://symbol/AB", { kind: "symbol", symbol: "AB" }],
    ["halvern://symbol/ABCDEFGHIJ0123456789", { kind: "symbol", symbol: "ABCDEFGHIJ0123456789" }],
    ["halvern://symbol/BTCUSDT?tf=&layout=", { kind: "symbol", symbol: "BTCUSDT" }],
    ["halvern://symbol/BTCUSDT?tf=5m&tf=1h", { kind: "symbol", symbol: "BTCUSDT", tf: "5m" }],
    ["halvern://symbol/BTCUSDT?tf=15s#top", { kind: "symbol", symbol: "BTCUSDT", tf: "15s" }],
    [
      "halvern://symbol/BTCUSDT?tf=custom%3A7",
      { kind: "symbol", symbol: "BTCUSDT", tf: "custom:7" },
    ],
    [
      "halvern://symbol/BTCUSDT?tf=custom:240",
      { kind: "symbol", symbol: "BTCUSDT", tf: "custom:240" },
    ],
    // An interval the chart does not know is left out; the coin still opens.
    ["halvern://symbol/BTCUSDT?tf=7m", { kind: "symbol", symbol: "BTCUSDT" }],
    [
      "halvern://symbol/BTCUSDT?tf=7x&layout=focus",
      { kind: "symbol", symbol: "BTCUSDT", layout: "focus" },
    ],
    ["halvern://symbol/BTCUSDT?tf=custom:", { kind: "symbol", symbol: "BTCUSDT" }],
    ["halvern://symbol/BTCUSDT?tf=custom:0", { kind: "symbol", symbol: "BTCUSDT" }],
    ["halvern://symbol/BTCUSDT?tf=custom:-5", { kind: "symbol", symbol: "BTCUSDT" }],
    ["halvern://symbol/BTCUSDT?tf=custom:7.5", { kind: "symbol", symbol: "BTCUSDT" }],
    ["halvern://symbol/BTCUSDT?tf=custom:7m", { kind: "symbol", symbol: "BTCUSDT" }],
    ["halvern://symbol/BTCUSDT?tf=CUSTOM:7", { kind: "symbol", symbol: "BTCUSDT" }],
    [
      "halvern://symbol/BTCUSDT?layout=my+grid%21",
      { kind: "symbol", symbol: "BTCUSDT", layout: "my grid!" },
    ],
  ])("reads %s", (url, link) => {
    expect(readHalvernLink(url)).toEqual({ ok: true, link });
  });

  it.each([
    ["a symbol of one character", "halvern://symbol/A", 'invalid symbol "A"'],
    ["a symbol of 21 characters", "halvern://symbol/ABCDEFGHIJ0123456789X", "invalid symbol"],
    ["a hyphen in the symbol", "halvern://symbol/BTC-USDT", 'invalid symbol "BTC-USDT"'],
    ["a malformed escape", "halvern://symbol/BTC%ZZ", "malformed escape in the link's symbol"],
    ["a malformed escape in the query", "halvern://symbol/BTCUSDT?tf=%Z", "malformed escape"],
    ["another scheme", "https://symbol/BTCUSDT", "not a halvern link"],
    ["a scheme that only begins alike", "halvernx://symbol/BTCUSDT", "not a halvern link"],
    ["another kind", "halvern://chart/BTCUSDT", 'unknown link kind "chart"'],
    ["the kind in capitals", "halvern://SYMBOL/BTCUSDT", 'unknown link kind "SYMBOL"'],
    ["the kind right after the colon", "halvern:symbol/BTCUSDT", "the link names no kind"],
    ["no symbol", "halvern://symbol/", 'invalid symbol ""'],
    ["no URL at all", "BTCUSDT", "not a halvern link"],
    ["an empty text", "", "not a halvern link"],
  ])("refuses %s, saying why", (_what, url, why) => {
    const reading = readHalvernLink(url);
    expect(reading.ok).toBe(false);
    expect(reading.ok ? "" : reading.error).toContain(why);
  });
});
