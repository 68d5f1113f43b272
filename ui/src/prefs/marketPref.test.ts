// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type InstalledFakeIpc } from "../shared/ipcFake";

// Coins: BTCUSDT on Binance and Bybit; SOLUSDT on Binance, Bybit and Bitget; XYZUSDT on Bybit
// only; OLDUSDT on Binance, once on Bybit too. Binance spot lists BTCUSDT and SOLUSDT.
const VENUE_MAP = {
  venues: { XYZUSDT: "bybit" },
  listings: {
    BTCUSDT: ["binance", "bybit"],
    SOLUSDT: ["binance", "bybit", "bitget"],
    XYZUSDT: ["bybit"],
  },
};
const SPOT_INFO = {
  symbols: [
    { symbol: "BTCUSDT", quoteAsset: "USDT" },
    { symbol: "SOLUSDT", quoteAsset: "USDT" },
    { symbol: "ETHBTC", quoteAsset: "BTC" },
    { symbol: "SHIBUSDT", quoteAsset: "USDT" },
  ],
};

let spotFails = false;
let fetched: string[] = [];
let ipc: InstalledFakeIpc | null = null;

async function load(stored: Record<string, string> = {}) {
  localStorage.clear();
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
  fetched = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string) => {
      fetched.push(url);
      if (url.includes("/market/venues")) return { ok: true, json: async () => VENUE_MAP };
      if (url.includes("/api/v3/exchangeInfo") && !spotFails) {
        return { ok: true, json: async () => SPOT_INFO };
      }
      return { ok: false, status: 503, json: async () => ({}) };
    }),
  );
  vi.resetModules();
  const venues = await import("../shared/venues");
  await venues.loadVenueMap();
  fetched = [];
  const venue = await import("./symbolVenuePref");
  const market = await import("./marketPref");
  const instrument = await import("./instrumentPrefs");
  return { ...venue, ...market, ...instrument };
}

/** Lets the spot-list request started by a reason check finish. */
async function spotListArrives(m: Awaited<ReturnType<typeof load>>) {
  m.spotUnavailableReason("BTCUSDT");
  await vi.waitFor(() => expect(m.spotUnavailableReason("BTCUSDT") ?? "").not.toMatch(/loading/));
}

const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? "null") as unknown;

beforeEach(() => {
  spotFails = false;
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  ipc?.uninstall();
  ipc = null;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  localStorage.clear();
});

describe("exchange picks", () => {
  it("stores only picks that differ from the base listing", async () => {
    const m = await load();
    m.setFeedVenue("BTCUSDT", "bybit");
    m.setFeedVenue("XYZUSDT", "bybit");
    expect(stored("ht.symbolVenue.v1")).toEqual({ BTCUSDT: "bybit" });
    expect(m.feedVenueFor("BTCUSDT")).toBe("bybit");
    m.setFeedVenue("BTCUSDT", "binance");
    expect(stored("ht.symbolVenue.v1")).toEqual({});
  });

  it("reads a pick of an exchange that delisted the coin as the base listing, keeping the pick", async () => {
    const m = await load({ "ht.symbolVenue.v1": '{"OLDUSDT":"bybit","BTCUSDT":"kraken"}' });
    expect(m.feedVenueFor("OLDUSDT")).toBe("binance");
    expect(m.feedVenueFor("BTCUSDT")).toBe("binance");
    expect(stored("ht.symbolVenue.v1")).toEqual({ OLDUSDT: "bybit", BTCUSDT: "kraken" });
  });

  it("keys a pick of Bitget on Bitget, whose live feed the core now streams", async () => {
    const m = await load({ "ht.symbolVenue.v1": '{"SOLUSDT":"bitget"}' });
    expect(m.feedVenueFor("SOLUSDT")).toBe("bitget");
    expect(m.effectiveFeedVenue("SOLUSDT")).toBe("bitget");
    expect(m.feedVenueKey("SOLUSDT")).toBe("bitget");
  });

  it("moves a coin to its picked exchange once the listings that hold the pick arrive", async () => {
    const m = await load({ "ht.symbolVenue.v1": '{"NEWUSDT":"okx"}' });
    expect(m.feedVenueKey("NEWUSDT")).toBe("binance");
    const heard = vi.fn();
    m.subscribeFeedVenue(heard);
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => ({
        ok: true,
        json: async () => ({ ...VENUE_MAP, listings: { NEWUSDT: ["binance", "okx"] } }),
      })),
    );
    const venues = await import("../shared/venues");
    await venues.loadVenueMap();
    expect(heard).toHaveBeenCalledTimes(1);
    expect(m.feedVenueKey("NEWUSDT")).toBe("okx");
    // The same listings again move nothing: nobody restarts a feed for them.
    await venues.loadVenueMap();
    expect(heard).toHaveBeenCalledTimes(1);
  });

  it("moves a coin Binance does not list to its own venue once the map names it, without a pick", async () => {
    const m = await load();
    expect(m.feedVenueKey("OKBUSDT")).toBe("binance");
    const heard = vi.fn();
    m.subscribeFeedVenue(heard);
    const answer = { ...VENUE_MAP, venues: { ...VENUE_MAP.venues, OKBUSDT: "okx" } };
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => ({ ok: true, json: async () => answer })),
    );
    const venues = await import("../shared/venues");
    await venues.loadVenueMap();
    expect(heard).toHaveBeenCalledTimes(1);
    expect(m.feedVenueKey("OKBUSDT")).toBe("okx");
    await venues.loadVenueMap();
    expect(heard).toHaveBeenCalledTimes(1);
  });

  it("sees a pick written by another window at once, and keeps a pick storage refused for the page", async () => {
    const m = await load();
    localStorage.setItem("ht.symbolVenue.v1", '{"BTCUSDT":"bybit"}');
    expect(m.feedVenueFor("BTCUSDT")).toBe("bybit");
    const heard = vi.fn();
    m.subscribeFeedVenue(heard);
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    m.setFeedVenue("SOLUSDT", "bybit");
    expect(m.feedVenueFor("SOLUSDT")).toBe("bybit");
    expect(m.feedVenueFor("BTCUSDT")).toBe("bybit");
    expect(heard).toHaveBeenCalledTimes(1);
  });
});

describe("the market switch", () => {
  it.each([
    [
      "1000SHIBUSDT",
      "a scaled futures contract (e.g. 1000×) quotes a different price than the spot coin — saved levels would not match",
    ],
    ["DOGEUSDT", "not listed on Binance spot"],
    ["XYZUSDT", "spot is Binance-only for now — switch the exchange to Binance"],
    ["BTCUSDT", null],
  ])(
    "gives %s the reason %j, and reads a stored spot choice accordingly",
    async (symbol, reason) => {
      const m = await load({ "ht.symbolMarket.v1": JSON.stringify({ [symbol]: "spot" }) });
      await spotListArrives(m);
      expect(m.spotUnavailableReason(symbol)).toBe(reason);
      expect(m.marketFor(symbol)).toBe(reason === null ? "spot" : "futures");
      expect(m.feedVenueKey(symbol)).toBe(
        reason === null ? "binance-spot" : m.effectiveFeedVenue(symbol),
      );
    },
  );

  it("streams a spot coin picked onto Bybit from Bybit's futures, and from Binance spot once picked back", async () => {
    const m = await load({ "ht.symbolMarket.v1": '{"BTCUSDT":"spot"}' });
    await spotListArrives(m);
    // Spot is Binance's alone: on Bybit, whose feed is live, the coin streams its futures.
    m.setFeedVenue("BTCUSDT", "bybit");
    expect([m.marketFor("BTCUSDT"), m.feedVenueKey("BTCUSDT")]).toEqual(["futures", "bybit"]);
    m.setFeedVenue("BTCUSDT", "binance");
    expect([m.marketFor("BTCUSDT"), m.feedVenueKey("BTCUSDT")]).toEqual(["spot", "binance-spot"]);
  });

  it("stores spot as an entry and futures as no entry, telling listeners", async () => {
    const m = await load();
    const heard = vi.fn();
    m.subscribeMarket(heard);
    m.setMarket("BTCUSDT", "spot");
    expect(stored("ht.symbolMarket.v1")).toEqual({ BTCUSDT: "spot" });
    m.setMarket("BTCUSDT", "futures");
    expect(stored("ht.symbolMarket.v1")).toEqual({});
    expect(heard).toHaveBeenCalledTimes(2);
  });

  it("fetches the spot USDT list once, caches it for a day and tells listeners when it arrives", async () => {
    const m = await load();
    const heard = vi.fn();
    m.subscribeMarket(heard);
    expect(m.spotUnavailableReason("BTCUSDT")).toBe("loading the Binance spot list…");
    m.spotUnavailableReason("SOLUSDT");
    await spotListArrives(m);
    expect(fetched).toEqual([
      "https://api.binance.com/api/v3/exchangeInfo?permissions=SPOT&symbolStatus=TRADING",
    ]);
    expect(heard).toHaveBeenCalledTimes(1);
    const cache = stored("ht.binanceSpotUsdt.v1") as { at: number; list: string[] };
    expect(cache.list).toEqual(["BTCUSDT", "SOLUSDT", "SHIBUSDT"]);

    const again = await load({ "ht.binanceSpotUsdt.v1": JSON.stringify(cache) });
    expect(again.spotUnavailableReason("SOLUSDT")).toBeNull();
    expect(fetched).toEqual([]);

    const stale = { ...cache, at: Date.now() - 86_400_001 };
    const later = await load({ "ht.binanceSpotUsdt.v1": JSON.stringify(stale) });
    expect(later.spotUnavailableReason("SOLUSDT")).toBe("loading the Binance spot list…");
    expect(fetched).toHaveLength(1);
  });

  it("keeps spot unavailable when the list cannot be fetched, and tries again on a later call", async () => {
    spotFails = true;
    const m = await load({ "ht.symbolMarket.v1": '{"BTCUSDT":"spot"}' });
    m.spotUnavailableReason("BTCUSDT");
    await vi.waitFor(() => expect(console.warn).toHaveBeenCalled());
    expect(m.marketFor("BTCUSDT")).toBe("futures");
    expect(fetched).toHaveLength(2);
    spotFails = false;
    await spotListArrives(m);
    expect(m.marketFor("BTCUSDT")).toBe("spot");
  });
});

describe("feedEventMatchesKey", () => {
  it.each([
    [{ symbol: "BTCUSDT" }, "binance", true],
    [{ symbol: "BTCUSDT", venue: null }, "binance", true],
    [{ symbol: "BTCUSDT" }, "binance-spot", false],
    [{ symbol: "BTCUSDT", venue: "binance-spot" }, "binance-spot", true],
    [{ symbol: "BTCUSDT", venue: "bybit" }, "binance", false],
    [{ symbol: "btcusdt", venue: "binance" }, "binance", false],
  ])("%j on %s: %s", async (payload, venue, matches) => {
    const m = await load();
    expect(m.feedEventMatchesKey(payload, "BTCUSDT", venue)).toBe(matches);
  });
});

describe("spotTradingAllowed", () => {
  it("keeps the core's answer for ten minutes, a failure counting as no", async () => {
    vi.useFakeTimers({ now: 5_000_000, toFake: ["Date"] });
    try {
      let answer: () => unknown = () => true;
      ipc = installFakeIpc({ spot_trading_allowed: () => answer() });
      const m = await load();
      const asked = () => ipc?.calls.filter((c) => c.command === "spot_trading_allowed").length;
      expect(await Promise.all([m.spotTradingAllowed(), m.spotTradingAllowed()])).toEqual([
        true,
        true,
      ]);
      expect(asked()).toBe(1);
      answer = () => {
        throw "Binance API keys are not set";
      };
      vi.setSystemTime(5_000_000 + 599_999);
      expect(await m.spotTradingAllowed()).toBe(true);
      vi.setSystemTime(5_000_000 + 600_000);
      expect(await m.spotTradingAllowed()).toBe(false);
      answer = () => true;
      expect(await m.spotTradingAllowed()).toBe(false);
      expect(asked()).toBe(2);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("instrument preferences", () => {
  it.each([
    ["nothing", null, { favourites: [], commissionBps: {} }],
    ["garbage", "[[", { favourites: [], commissionBps: {} }],
    [
      "mixed values",
      '{"favourites":["BTCUSDT",3,"ETHUSDT"],"commissionBps":[1]}',
      { favourites: ["BTCUSDT", "ETHUSDT"], commissionBps: {} },
    ],
  ])("reads %s", async (_name, text, expected) => {
    const m = await load(text === null ? {} : { "ht.instrumentPrefs.v1": text });
    expect(m.getInstrumentPrefs()).toEqual(expected);
  });

  it("pins at the end, unpins in place and replaces the object on each change", async () => {
    const m = await load({ "ht.instrumentPrefs.v1": '{"favourites":["A","B"]}' });
    const first = m.getInstrumentPrefs();
    m.toggleInstrumentFavourite("C");
    m.toggleInstrumentFavourite("C");
    expect(m.getInstrumentPrefs().favourites).toEqual(["A", "B"]);
    m.toggleInstrumentFavourite("A");
    m.toggleInstrumentFavourite("A");
    expect(m.getInstrumentPrefs().favourites).toEqual(["B", "A"]);
    expect(m.getInstrumentPrefs()).not.toBe(first);
    expect(stored("ht.instrumentPrefs.v1")).toEqual({ favourites: ["B", "A"], commissionBps: {} });
  });

  it.each([
    [0, { BTCUSDT: 0 }],
    [4.5, { BTCUSDT: 4.5 }],
    [undefined, {}],
    [null, {}],
    [NaN, {}],
  ])("stores a commission of %s as %j", async (bps, expected) => {
    const m = await load({ "ht.instrumentPrefs.v1": '{"commissionBps":{"BTCUSDT":2}}' });
    m.setInstrumentCommission("BTCUSDT", bps);
    expect(m.getInstrumentPrefs().commissionBps).toEqual(expected);
  });
});
