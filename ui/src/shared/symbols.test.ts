// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc } from "./ipcFake";

type Route = (url: string) => Response | Promise<Response>;

function json(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), { status });
}

const exchangeInfo = {
  symbols: [
    {
      symbol: "ETHUSDT",
      baseAsset: "ETH",
      contractType: "PERPETUAL",
      status: "TRADING",
      filters: [
        { filterType: "PRICE_FILTER", tickSize: "0.01" },
        { filterType: "LOT_SIZE", stepSize: "0.001", minQty: "0.001" },
        { filterType: "MIN_NOTIONAL", notional: "20" },
      ],
    },
    {
      symbol: "BTCUSDT",
      baseAsset: "BTC",
      contractType: "PERPETUAL",
      status: "TRADING",
      filters: [{ filterType: "PRICE_FILTER", tickSize: "0.10" }],
    },
    { symbol: "USDCUSDT", baseAsset: "USDC", contractType: "PERPETUAL", status: "TRADING" },
    {
      symbol: "BTCUSDT_260925",
      baseAsset: "BTC",
      contractType: "CURRENT_QUARTER",
      status: "TRADING",
    },
    { symbol: "XYZUSDT", baseAsset: "XYZ", contractType: "PERPETUAL", status: "SETTLING" },
  ],
};

async function load(route: Route) {
  const fetchMock = vi.fn((input: RequestInfo | URL) => Promise.resolve(route(String(input))));
  vi.stubGlobal("fetch", fetchMock);
  vi.resetModules();
  const symbols = await import("./symbols");
  const venues = await import("./venues");
  return { ...symbols, ...venues, fetchMock };
}

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("the tradable universe", () => {
  it("lists trading perpetuals less stable pairs, plus the venue map's other coins", async () => {
    const m = await load((url) =>
      url.endsWith("/fapi/v1/exchangeInfo")
        ? json(exchangeInfo)
        : json({
            venues: { ABCUSDT: "bybit", ETHUSDT: "okx", FDUSDUSDT: "okx", BADUSDT: "kraken" },
          }),
    );
    expect(m.getSymbolFilters("ETHUSDT")).toBeNull();
    const universe = await m.fetchTradableUniverse();
    expect(universe).toEqual([
      { symbol: "ABCUSDT", baseAsset: "ABC", venue: "bybit" },
      { symbol: "BTCUSDT", baseAsset: "BTC", venue: "binance" },
      { symbol: "ETHUSDT", baseAsset: "ETH", venue: "binance" },
    ]);
    expect(m.fetchMock.mock.calls.map((c) => String(c[0]))).toEqual([
      "https://fapi.binance.com/fapi/v1/exchangeInfo",
      "https://api.halvern.io/market/venues",
    ]);
    expect(m.venueOfSymbol("BADUSDT")).toBe("binance");
  });

  it("parses every listed symbol's filters, with the defaults for missing entries", async () => {
    const m = await load((url) => (url.includes("exchangeInfo") ? json(exchangeInfo) : json({})));
    await m.fetchTradableUniverse();
    expect(m.getSymbolFilters("ETHUSDT")).toEqual({
      tickSize: 0.01,
      stepSize: 0.001,
      minQty: 0.001,
      minNotionalUsd: 20,
    });
    expect(m.getSymbolFilters("BTCUSDT")).toEqual({
      tickSize: 0.1,
      stepSize: 0.001,
      minQty: 0,
      minNotionalUsd: 5,
    });
    expect(m.getSymbolFilters("XYZUSDT")).not.toBeNull();
    expect(m.getSymbolFilters("NOPEUSDT")).toBeNull();
    expect(m.parseFilters([{ filterType: "MIN_NOTIONAL", minNotional: "10" }]).minNotionalUsd).toBe(
      10,
    );
  });

  it("resolves after three failures about 7 s after the first try, one request shared by callers", async () => {
    vi.useFakeTimers();
    let calls = 0;
    const m = await load((url) => {
      if (!url.includes("exchangeInfo")) return json({});
      calls += 1;
      if (calls === 1) return Promise.reject(new TypeError("Failed to fetch"));
      if (calls === 2) return json({ code: -1003 }, 418);
      if (calls === 3) return new Response("<html>", { status: 200 });
      return json(exchangeInfo);
    });
    let first: unknown = null;
    let second: unknown = null;
    void m.fetchTradableUniverse().then((u) => (first = u));
    void m.fetchTradableUniverse().then((u) => (second = u));
    await vi.advanceTimersByTimeAsync(6999);
    expect(first).toBeNull();
    expect(calls).toBe(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toBe(4);
    expect(first).not.toBeNull();
    expect(second).toBe(first);
    expect(console.warn).toHaveBeenCalledTimes(3);
    expect(vi.mocked(console.warn).mock.calls[0]?.[0]).toBe("[universe] attempt 1 failed:");
  });

  it("waits 15 s between attempts once the back-off reaches its cap", async () => {
    vi.useFakeTimers();
    let calls = 0;
    const m = await load(() => {
      calls += 1;
      return json({}, 500);
    });
    void m.fetchTradableUniverse();
    await vi.advanceTimersByTimeAsync(1000 + 2000 + 4000 + 8000);
    expect(calls).toBe(5);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(calls).toBe(5);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toBe(6);
  });

  it("keeps the previous venue map when a load fails", async () => {
    let venuesUp = true;
    const m = await load((url) =>
      url.includes("exchangeInfo")
        ? json(exchangeInfo)
        : venuesUp
          ? json({ venues: { ABCUSDT: "bybit" }, listings: { ABCUSDT: ["binance", "bybit"] } })
          : json({ error: "down" }, 503),
    );
    await m.fetchTradableUniverse();
    venuesUp = false;
    await m.loadVenueMap();
    expect(m.venueOfSymbol("ABCUSDT")).toBe("bybit");
    expect(m.venuesOfSymbol("ABCUSDT")).toEqual(["bybit", "binance"]);
    expect(m.venuesOfSymbol("BTCUSDT")).toEqual(["binance"]);
    expect(console.warn).toHaveBeenCalledWith("[venueMap] load failed:", expect.any(Error));
  });
});

describe("the filters of a coin Binance does not list", () => {
  it("come from its own venue through the core, read once, and again after a failure", async () => {
    let answer: () => unknown = () => Promise.reject("okx 51001: Instrument ID does not exist");
    const ipc = installFakeIpc({ venue_filters: () => answer() });
    try {
      const m = await load((url) =>
        url.includes("exchangeInfo") ? json(exchangeInfo) : json({ venues: { OKBUSDT: "okx" } }),
      );
      const asked = () => ipc.calls.filter((c) => c.command === "venue_filters");
      expect(await m.loadSymbolFilters("OKBUSDT")).toBeNull();
      expect(asked().map((c) => c.args)).toEqual([{ symbol: "OKBUSDT", venue: "okx" }]);
      expect(console.warn).toHaveBeenCalledWith(
        "[filters] OKBUSDT on okx:",
        "okx 51001: Instrument ID does not exist",
      );

      answer = () => ({ tickSize: 0.001, stepSize: 0.01, minQty: 0.01 });
      const filters = { tickSize: 0.001, stepSize: 0.01, minQty: 0.01, minNotionalUsd: 0 };
      expect(await m.loadSymbolFilters("OKBUSDT")).toEqual(filters);
      expect(m.getSymbolFilters("OKBUSDT")).toEqual(filters);
      // Binance's own coins never ask the core.
      expect(await m.loadSymbolFilters("ETHUSDT")).toMatchObject({ tickSize: 0.01 });
      expect(await m.loadSymbolFilters("NOPEUSDT")).toBeNull();
      expect(asked()).toHaveLength(2);
    } finally {
      ipc.uninstall();
    }
  });

  it.each([
    [
      "a full answer",
      { tickSize: 0.5, stepSize: 2, minQty: 4 },
      { tickSize: 0.5, stepSize: 2, minQty: 4, minNotionalUsd: 0 },
    ],
    [
      "no minimum",
      { tickSize: 0.5, stepSize: 2 },
      { tickSize: 0.5, stepSize: 2, minQty: 0, minNotionalUsd: 0 },
    ],
    ["a zero tick", { tickSize: 0, stepSize: 2, minQty: 4 }, null],
    ["a text step", { tickSize: 0.5, stepSize: "2" }, null],
    ["no object", null, null],
  ])("reads %s of the core", async (_name, answer, expected) => {
    const { parseVenueFilters } = await import("./symbols");
    expect(parseVenueFilters(answer)).toEqual(expected);
  });
});

describe("symbol helpers", () => {
  it.each([
    ["USDCUSDT", true],
    ["FDUSDUSDT", true],
    ["UUSDT", true],
    ["BFUSDUSDT", true],
    ["BTCUSDT", false],
    ["BTCUSD", false],
    ["USDTUSD", false],
    ["USDT", false],
    ["", false],
  ])("isStablePair(%j) is %s", async (symbol, stable) => {
    const { isStablePair } = await import("./symbols");
    expect(isStablePair(symbol)).toBe(stable);
  });

  it.each([
    ["BTCUSDT", true],
    ["1000PEPEUSDT", true],
    ["AB", true],
    ["A", false],
    ["ABCDEFGHIJKLMNOPQRSTU", false],
    ["btcusdt", false],
    ["BTC-USDT", false],
    ["BTC/../X", false],
    [42, false],
    [null, false],
  ])("isWireSymbol(%j) is %s", async (symbol, ok) => {
    const { isWireSymbol } = await import("./symbols");
    expect(isWireSymbol(symbol)).toBe(ok);
  });

  it.each([
    ["BTCUSDT", "#E0729C"],
    ["BTCUSDC", "#E0729C"],
    ["ETHUSDT", "#F59B4A"],
    ["USDT", "#F5C846"],
  ])("symbolColor(%s) is %s", async (symbol, colour) => {
    const { symbolColor } = await import("./symbols");
    expect(symbolColor(symbol)).toBe(colour);
  });

  it("searches by trimmed upper-cased substring, and an empty query gives everything", async () => {
    const { searchSymbols } = await import("./symbols");
    const u = ["BTCUSDT", "ETHUSDT", "ETHBTC"].map((symbol) => ({
      symbol,
      baseAsset: "",
      venue: "binance" as const,
    }));
    expect(searchSymbols(u, "  eth ").map((s) => s.symbol)).toEqual(["ETHUSDT", "ETHBTC"]);
    expect(searchSymbols(u, " ")).toHaveLength(3);
  });
});
