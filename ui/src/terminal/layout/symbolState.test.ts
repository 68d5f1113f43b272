// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import {
  getSymbolState,
  LAST_SYMBOL_KEY,
  loadSymbolState,
  parseTabs,
  readSymbolState,
  selectSymbol,
  SYMBOL_TABS_KEY,
} from "./symbolState";

afterEach(() => localStorage.clear());

describe("the window's symbol state", () => {
  it.each([
    ["nothing stored", null, null, { symbol: "BTCUSDT", tabs: ["BTCUSDT"] }],
    ["an empty list (no coin)", "ETHUSDT", "[]", { symbol: "ETHUSDT", tabs: [] }],
    ["a malformed list", "ETHUSDT", '["A",1]', { symbol: "ETHUSDT", tabs: ["ETHUSDT"] }],
    [
      "a stored list",
      "SOLUSDT",
      '["SOLUSDT","XRPUSDT"]',
      { symbol: "SOLUSDT", tabs: ["SOLUSDT", "XRPUSDT"] },
    ],
  ])("starts from %s", (_, symbol, tabs, expected) => {
    if (symbol !== null) localStorage.setItem(LAST_SYMBOL_KEY, symbol);
    if (tabs !== null) localStorage.setItem(SYMBOL_TABS_KEY, tabs);
    expect(loadSymbolState()).toEqual(expected);
  });

  it.each([
    ["a tab", "ETHUSDT", '["SYMBOL","ETHUSDT"]', { symbol: "ETHUSDT", tabs: ["ETHUSDT"] }],
    ["the active coin", "SYMBOL", '["SYMBOL","SOLUSDT"]', { symbol: "SOLUSDT", tabs: ["SOLUSDT"] }],
    ["the only coin", "SYMBOL", '["SYMBOL"]', { symbol: "BTCUSDT", tabs: [] }],
  ])("drops the coin a misread link left as %s, in storage too", (_, symbol, tabs, expected) => {
    localStorage.setItem(LAST_SYMBOL_KEY, symbol);
    localStorage.setItem(SYMBOL_TABS_KEY, tabs);
    expect(loadSymbolState()).toEqual(expected);
    expect(localStorage.getItem(LAST_SYMBOL_KEY)).toBe(expected.symbol);
    expect(parseTabs(localStorage.getItem(SYMBOL_TABS_KEY))).toEqual(expected.tabs);
  });

  it("opens a selected symbol as a tab once and stores both values", () => {
    localStorage.setItem(SYMBOL_TABS_KEY, "[]");
    loadSymbolState();
    selectSymbol("ETHUSDT");
    selectSymbol("SOLUSDT");
    selectSymbol("ETHUSDT");
    expect(getSymbolState()).toEqual({ symbol: "ETHUSDT", tabs: ["ETHUSDT", "SOLUSDT"] });
    expect(localStorage.getItem(LAST_SYMBOL_KEY)).toBe("ETHUSDT");
    expect(parseTabs(localStorage.getItem(SYMBOL_TABS_KEY))).toEqual(["ETHUSDT", "SOLUSDT"]);
  });
});

describe("a dock window's symbol state", () => {
  it.each([
    ["a ladder seed", { kind: "ladder", symbol: "ETHUSDT" }, null, "ETHUSDT", ["ETHUSDT"]],
    ["a radar seed opens no coin", { kind: "radar", symbol: "" }, null, "BTCUSDT", []],
    ["a template seed opens no coin", { template: "grid4" }, null, "BTCUSDT", []],
    [
      "its own stored keys win",
      { kind: "chart", symbol: "ETHUSDT" },
      "SOLUSDT",
      "SOLUSDT",
      ["SOLUSDT"],
    ],
  ] as const)("%s", (_, seed, stored, symbol, tabs) => {
    localStorage.setItem(LAST_SYMBOL_KEY, "XRPUSDT");
    if (stored !== null) {
      localStorage.setItem("ht.sec.w7.lastSymbol", stored);
      localStorage.setItem("ht.sec.w7.symbolTabs", JSON.stringify([stored]));
    }
    expect(readSymbolState({ winId: "w7", seed }).state).toEqual({ symbol, tabs });
  });
});
