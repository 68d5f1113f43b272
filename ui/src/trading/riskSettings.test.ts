// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  autoSlDistance,
  DEFAULT_SL_BASIS,
  loadDefaultLeverage,
  loadSlBasis,
  loadTradeGuardEnabled,
  previewSlBasis,
  saveDefaultLeverage,
  saveSlBasis,
  saveTradeGuardEnabled,
  subscribeSlBasis,
  type SlBasisSettings,
} from "./riskSettings";

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe("default leverage", () => {
  it.each([
    [null, 20],
    ["abc", 20],
    ["0", 20],
    ["", 20],
    ["7.6", 8],
    ["25", 25],
    ["0.4", 1],
    ["-5", 1],
  ])("stored %j loads %d", (stored, want) => {
    if (stored !== null) localStorage.setItem("ht.defaultLeverage", stored);
    expect(loadDefaultLeverage()).toBe(want);
  });

  it.each([
    [0.4, "1"],
    [7.6, "8"],
    [-3, "1"],
  ])("saving %d stores %j", (leverage, want) => {
    saveDefaultLeverage(leverage);
    expect(localStorage.getItem("ht.defaultLeverage")).toBe(want);
  });
});

describe("the drawdown watcher's opt-in", () => {
  it.each([
    [null, false],
    ["1", true],
    ["0", false],
    ["true", false],
  ])("stored %j reads %s", (stored, want) => {
    if (stored !== null) localStorage.setItem("ht.tradeGuardEnabled", stored);
    expect(loadTradeGuardEnabled()).toBe(want);
  });

  it("stores 1 and 0", () => {
    saveTradeGuardEnabled(true);
    expect(localStorage.getItem("ht.tradeGuardEnabled")).toBe("1");
    saveTradeGuardEnabled(false);
    expect(localStorage.getItem("ht.tradeGuardEnabled")).toBe("0");
  });
});

describe("the default stop basis", () => {
  const panels = (trade: unknown) => JSON.stringify({ trade });

  it.each<[string, string | null, string | null, SlBasisSettings]>([
    ["nothing stored", null, null, { mode: "pctPrice", value: 0.5 }],
    ["a stored basis", '{"mode":"usd","value":25}', null, { mode: "usd", value: 25 }],
    ["an unknown mode and a negative value", '{"mode":"atr","value":-1}', null, DEFAULT_SL_BASIS],
    [
      "an unknown mode with a good value",
      '{"mode":"atr","value":3}',
      null,
      {
        mode: "pctPrice",
        value: 3,
      },
    ],
    [
      "a value that is text",
      '{"mode":"pctBalance","value":"2"}',
      null,
      {
        mode: "pctBalance",
        value: 0.5,
      },
    ],
    ["bad JSON", "{oops", null, DEFAULT_SL_BASIS],
    ["a list", "[1]", null, DEFAULT_SL_BASIS],
    [
      "only the older stop percent",
      null,
      panels({ defaultSlPct: 1.2 }),
      {
        mode: "pctPrice",
        value: 1.2,
      },
    ],
    ["an older stop percent of 0", null, panels({ defaultSlPct: 0 }), DEFAULT_SL_BASIS],
    [
      "both, the basis wins",
      '{"mode":"usd","value":10}',
      panels({ defaultSlPct: 1.2 }),
      {
        mode: "usd",
        value: 10,
      },
    ],
  ])("%s", (_name, basis, panelSettings, want) => {
    if (basis !== null) localStorage.setItem("ht.slBasis", basis);
    if (panelSettings !== null) localStorage.setItem("ht.panelSettings.v1", panelSettings);
    expect(loadSlBasis()).toEqual(want);
  });

  it("saves, notifies this window's subscribers and follows other windows' saves", () => {
    const heard = vi.fn();
    const off = subscribeSlBasis(heard);
    saveSlBasis({ mode: "pctBalance", value: 1 });
    expect(loadSlBasis()).toEqual({ mode: "pctBalance", value: 1 });
    expect(heard).toHaveBeenCalledTimes(1);
    window.dispatchEvent(new StorageEvent("storage", { key: "ht.slBasis" }));
    window.dispatchEvent(new StorageEvent("storage", { key: "ht.other" }));
    expect(heard).toHaveBeenCalledTimes(2);
    off();
    saveSlBasis(DEFAULT_SL_BASIS);
    expect(heard).toHaveBeenCalledTimes(2);
  });

  it("reads defaults and writes nothing when the storage fails", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    expect(loadSlBasis()).toEqual(DEFAULT_SL_BASIS);
    expect(loadDefaultLeverage()).toBe(20);
    expect(loadTradeGuardEnabled()).toBe(false);
    expect(() => saveSlBasis({ mode: "usd", value: 5 })).not.toThrow();
    expect(() => saveTradeGuardEnabled(true)).not.toThrow();
  });
});

describe("stop distance from the basis", () => {
  it.each<[string, SlBasisSettings, number, number, number | null, number | null]>([
    ["dollars without a quantity", { mode: "usd", value: 25 }, 0, 100, null, null],
    ["dollars over a quantity of 2", { mode: "usd", value: 25 }, 2, 100, null, 12.5],
    ["percent of balance without a balance", { mode: "pctBalance", value: 1 }, 2, 100, null, null],
    ["percent of balance", { mode: "pctBalance", value: 1 }, 2, 100, 1000, 5],
    ["percent of the position", { mode: "pctPosition", value: 1 }, 2, 100, null, 1],
    ["percent of price needs no quantity", { mode: "pctPrice", value: 0.5 }, 0, 100, null, 0.5],
    ["no price", { mode: "pctPrice", value: 0.5 }, 1, 0, null, null],
    ["a zero percent of price", { mode: "pctPrice", value: 0 }, 1, 100, null, null],
  ])("%s", (_name, basis, qty, price, balance, want) => {
    expect(autoSlDistance(basis, qty, price, balance)).toBe(want);
  });

  it("previews a risk basis as 0.5 % of price and keeps a percent-of-price basis", () => {
    expect(previewSlBasis({ mode: "usd", value: 25 })).toEqual(DEFAULT_SL_BASIS);
    expect(previewSlBasis({ mode: "pctPrice", value: 2 })).toEqual({ mode: "pctPrice", value: 2 });
  });
});
