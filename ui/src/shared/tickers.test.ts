import { afterEach, describe, expect, it, vi } from "vitest";
import { fetchTicker24h, fetchTickers24h } from "./tickers";

const row = (symbol: string) => ({
  symbol,
  lastPrice: "65000.1",
  priceChangePercent: "-2.5",
  quoteVolume: "1.5e10",
  highPrice: "66000",
  lowPrice: "64000",
});

function answer(body: unknown, status = 200) {
  const fetchMock = vi.fn<(url: string) => Promise<Response>>(() =>
    Promise.resolve(new Response(JSON.stringify(body), { status })),
  );
  vi.stubGlobal("fetch", fetchMock);
  return fetchMock;
}

afterEach(() => vi.unstubAllGlobals());

describe("24-hour tickers", () => {
  it("maps every USDT symbol's texts to numbers", async () => {
    answer([row("BTCUSDT"), row("BTCUSDC"), row("ETHUSDT")]);
    const tickers = await fetchTickers24h();
    expect([...tickers.keys()]).toEqual(["BTCUSDT", "ETHUSDT"]);
    expect(tickers.get("BTCUSDT")).toEqual({
      symbol: "BTCUSDT",
      last: 65000.1,
      changePct: -2.5,
      quoteVolume: 1.5e10,
      high: 66000,
      low: 64000,
    });
  });

  it("fails the whole-market call with its status", async () => {
    answer({ code: -1003 }, 429);
    await expect(fetchTickers24h()).rejects.toThrow("ticker/24hr 429");
  });

  it("asks for one encoded symbol and gives null on a non-success status", async () => {
    answer(row("1000PEPEUSDT"));
    expect((await fetchTicker24h("1000PEPEUSDT"))?.last).toBe(65000.1);
    const refused = answer({ code: -1121, msg: "Invalid symbol." }, 400);
    expect(await fetchTicker24h("A&B")).toBeNull();
    expect(refused.mock.calls.map((c: unknown[]) => String(c[0]))).toEqual([
      "https://fapi.binance.com/fapi/v1/ticker/24hr?symbol=A%26B",
    ]);
  });
});
