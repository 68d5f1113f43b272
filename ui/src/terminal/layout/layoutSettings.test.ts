// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  LAYOUT_KEY,
  assignSymbol,
  getLayoutSettings,
  getSlots,
  parseLayoutSettings,
  pinSlot,
  placeSymbol,
  resetSlots,
  setOpenMode,
  setScenario,
  slotSymbols,
  subscribeLayout,
  type SymbolSlot,
} from "./layoutSettings";

afterEach(() => {
  setScenario("custom");
  setOpenMode("window");
  localStorage.clear();
});

describe("loading the layout settings", () => {
  it.each([
    [null, { scenario: "custom", openMode: "window" }],
    ["not json", { scenario: "custom", openMode: "window" }],
    ['{"scenario":"grid"}', { scenario: "custom", openMode: "window" }],
    ['{"scenario":"focus","openMode":"reuse"}', { scenario: "focus", openMode: "reuse" }],
    [
      '{"scenario":"quad-chart-top","openMode":"tab"}',
      { scenario: "quad-chart-top", openMode: "window" },
    ],
    ["null", { scenario: "custom", openMode: "window" }],
  ])("%j loads as %j", (text, settings) => {
    expect(parseLayoutSettings(text)).toEqual(settings);
  });

  it("reads the stored value once when the page loads", async () => {
    localStorage.setItem(LAYOUT_KEY, '{"scenario":"grid","openMode":"reuse"}');
    vi.resetModules();
    const fresh = await import("./layoutSettings");
    expect(fresh.getLayoutSettings()).toEqual({ scenario: "custom", openMode: "reuse" });
  });
});

describe("changing the settings", () => {
  it("stores, notifies, and empties the slots on a new scenario", () => {
    resetSlots([{ symbol: "BTCUSDT", origin: "user", ts: 1 }]);
    const seen = vi.fn();
    const off = subscribeLayout(seen);
    setScenario("quad-ladder-top");
    setOpenMode("reuse");
    off();
    expect(seen).toHaveBeenCalledTimes(2);
    expect(getSlots()).toEqual([]);
    expect(getLayoutSettings()).toEqual({ scenario: "quad-ladder-top", openMode: "reuse" });
    expect(JSON.parse(localStorage.getItem(LAYOUT_KEY) ?? "")).toEqual(getLayoutSettings());
  });

  it("keeps a change in force and notifies when storage refuses the write", () => {
    const seen = vi.fn();
    const off = subscribeLayout(seen);
    const spy = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    setScenario("focus");
    spy.mockRestore();
    off();
    expect(getLayoutSettings().scenario).toBe("focus");
    expect(seen).toHaveBeenCalledTimes(1);
  });
});

describe("the slot rule", () => {
  const slot = (symbol: string, origin: "user" | "auto", ts: number): SymbolSlot => ({
    symbol,
    origin,
    ts,
  });

  it.each([
    [
      "the symbol keeps its own slot, pinned by the user",
      [slot("BTC", "auto", 1), slot("ETH", "auto", 2)],
      "BTC",
      "user",
      [slot("BTC", "user", 9), slot("ETH", "auto", 2)],
    ],
    [
      "a free slot takes a new symbol",
      [slot("BTC", "auto", 1)],
      "SOL",
      "auto",
      [slot("BTC", "auto", 1), slot("SOL", "auto", 9)],
    ],
    [
      "an emptied slot counts as free",
      [slot("BTC", "user", 1), slot("", "auto", 2)],
      "SOL",
      "auto",
      [slot("BTC", "user", 1), slot("SOL", "auto", 9)],
    ],
    [
      "the oldest automatic slot is replaced, the first on a tie",
      [slot("A", "user", 0), slot("B", "auto", 5), slot("C", "auto", 3), slot("D", "auto", 3)],
      "E",
      "auto",
      [slot("A", "user", 0), slot("B", "auto", 5), slot("E", "auto", 9), slot("D", "auto", 3)],
    ],
  ] as const)("%s", (_what, slots, symbol, origin, out) => {
    expect(assignSymbol(slots, symbol, 4, origin, 9)).toEqual({ ok: true, slots: out });
  });

  it("overflows when every slot is the user's", () => {
    const full = ["A", "B", "C", "D"].map((s) => slot(s, "user", 1));
    expect(assignSymbol(full, "E", 4, "auto", 9)).toEqual({ ok: false, overflow: true });
  });

  it("pins and lists slots", () => {
    const list = [slot("A", "auto", 1), slot("B", "auto", 2)];
    expect(pinSlot(list, "B")[1]?.origin).toBe("user");
    expect(slotSymbols(list)).toEqual(["A", "B"]);
  });

  it("opens a window in window mode or without template slots, and reuses slots otherwise", () => {
    setScenario("quad-ladder-top");
    expect(placeSymbol("BTCUSDT")).toEqual({ action: "window", symbols: ["BTCUSDT"] });
    setOpenMode("reuse");
    expect(placeSymbol("BTCUSDT", "user", 1)).toEqual({ action: "reuse", symbols: ["BTCUSDT"] });
    expect(placeSymbol("ETHUSDT", "auto", 2)).toEqual({
      action: "reuse",
      symbols: ["BTCUSDT", "ETHUSDT"],
    });
    setScenario("custom");
    expect(placeSymbol("SOLUSDT")).toEqual({ action: "window", symbols: ["SOLUSDT"] });
  });

  it("answers overflow with its own window when every slot is pinned", () => {
    setScenario("focus");
    setOpenMode("reuse");
    expect(placeSymbol("BTCUSDT", "user", 1).action).toBe("reuse");
    expect(placeSymbol("ETHUSDT", "auto", 2)).toEqual({
      action: "window",
      symbols: ["ETHUSDT"],
      overflow: true,
    });
    expect(slotSymbols(getSlots())).toEqual(["BTCUSDT"]);
  });
});
