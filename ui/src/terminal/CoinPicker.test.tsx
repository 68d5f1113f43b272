import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, click, key, render, typeInto } from "@halvern/ui/testing";
import type { SymbolInfo } from "../shared/symbols";
import type { Ticker24h } from "../shared/tickers";

const universe = vi.fn<() => Promise<SymbolInfo[]>>();
const tickers = vi.fn<() => Promise<Map<string, Ticker24h>>>();

vi.mock("../shared/symbols", async (original) => ({
  ...(await original<typeof import("../shared/symbols")>()),
  fetchTradableUniverse: () => universe(),
}));
vi.mock("../shared/tickers", () => ({ fetchTickers24h: () => tickers() }));

const info = (symbol: string): SymbolInfo => ({
  symbol,
  baseAsset: symbol.replace(/USDT$/, ""),
  venue: "binance",
});
const ticker = (symbol: string, changePct: number, quoteVolume = 10_000_000): Ticker24h => ({
  symbol,
  changePct,
  quoteVolume,
  last: 1,
  high: 1,
  low: 1,
});
const tickerMap = (rows: Ticker24h[]) => new Map(rows.map((r) => [r.symbol, r]));

// Every test gets a page of its own: the pickers' caches live as long as the page.
async function freshPicker() {
  vi.resetModules();
  return import("./CoinPicker");
}

async function settle() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

beforeEach(() => {
  universe.mockReset();
  tickers.mockReset();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("top movers", () => {
  it("lists the top five gainers and the bottom five losers, largest fall first", async () => {
    const { topMovers } = await freshPicker();
    const rows = [3, -1, 5, 0, -4, 2].map((c, i) => ticker(`C${i}USDT`, c));
    const { gainers, losers } = topMovers(rows, new Set());
    expect(gainers.map((m) => m.changePct)).toEqual([5, 3, 2, 0, -1]);
    expect(losers.map((m) => m.changePct)).toEqual([-4, -1, 0, 2, 3]);
    const shared = gainers.filter((g) => losers.some((l) => l.symbol === g.symbol));
    expect(shared).toHaveLength(4);
  });

  it.each([
    ["a quote volume of 4,999,999", ticker("AUSDT", 9, 4_999_999), new Set<string>(), false],
    ["a quote volume of 5,000,000", ticker("AUSDT", 9, 5_000_000), new Set<string>(), true],
    ["a change that is not a number", ticker("AUSDT", Number.NaN), new Set<string>(), false],
    ["a symbol outside the tradable set", ticker("AUSDT", 9), new Set(["BUSDT"]), false],
    ["a symbol in the tradable set", ticker("AUSDT", 9), new Set(["AUSDT"]), true],
  ])("%s: listed %s", async (_what, row, tradable, listed) => {
    const { topMovers } = await freshPicker();
    expect(topMovers([row], tradable).gainers.length > 0).toBe(listed);
  });
});

describe("the picker", () => {
  it("shows the movers with signs and colours, without a trailing USDT", async () => {
    const { EmptyInstancePanel } = await freshPicker();
    universe.mockResolvedValue([info("BTCUSDT"), info("ETHUSDT"), info("SOLUSDT")]);
    tickers.mockResolvedValue(
      tickerMap([
        ticker("BTCUSDT", 0),
        ticker("ETHUSDT", -2.5),
        ticker("SOLUSDT", 1.5),
        ticker("DOGEUSDT", 40),
      ]),
    );
    render(<EmptyInstancePanel kind="ladder" onPick={() => {}} />);
    expect(document.body.textContent).toContain("loading movers…");
    await settle();
    const text = document.body.textContent ?? "";
    expect(text).toContain("Order book — pick a coin");
    expect(text).toContain("Gainers · 24h");
    expect(text).toContain("Losers · 24h");
    expect(text).not.toContain("DOGE");
    const rows = [...document.querySelectorAll<HTMLElement>(".ht-picker__row")];
    expect(rows.slice(0, 3).map((r) => r.textContent)).toEqual([
      "SOL+1.50%",
      "BTC+0.00%",
      "ETH\u22122.50%",
    ]);
    const eth = rows[2]?.querySelector<HTMLElement>(".num");
    expect(eth?.style.color).toBe("var(--bear)");
    expect(rows[1]?.querySelector<HTMLElement>(".num")?.style.color).toBe("var(--bull)");
    expect(document.activeElement).toBe(document.querySelector(".ht-picker input"));
  });

  it("picks the first suggestion on Enter, typed in lower case", async () => {
    const { EmptyInstancePanel } = await freshPicker();
    universe.mockResolvedValue([info("BTCUSDT"), info("ETHFIUSDT"), info("ETHUSDT")]);
    tickers.mockResolvedValue(tickerMap([]));
    const onPick = vi.fn();
    render(<EmptyInstancePanel kind="chart" onPick={onPick} />);
    await settle();
    const input = document.querySelector(".ht-picker input");
    typeInto(input, "eth");
    const shown = [...document.querySelectorAll(".ht-picker__row")].map((r) => r.textContent);
    expect(shown).toEqual(["ETHFI", "ETH"]);
    key(input, "Enter");
    expect(onPick).toHaveBeenCalledWith("ETHFIUSDT");
    click(document.querySelectorAll(".ht-picker__row")[1]);
    expect(onPick).toHaveBeenLastCalledWith("ETHUSDT");
  });

  it("hands over a typed symbol the universe lacks, and nothing for blanks", async () => {
    const { EmptyInstancePanel } = await freshPicker();
    universe.mockResolvedValue([info("BTCUSDT")]);
    tickers.mockRejectedValue(new Error("offline"));
    const onPick = vi.fn();
    render(<EmptyInstancePanel kind="onchain" onPick={onPick} />);
    await settle();
    expect(document.body.textContent).toContain("On-chain — pick a coin");
    expect(document.body.textContent).toContain("loading movers…");
    const input = document.querySelector(".ht-picker input");
    typeInto(input, "   ");
    key(input, "Enter");
    expect(onPick).not.toHaveBeenCalled();
    typeInto(input, " pepeusdt ");
    expect(document.body.textContent).toContain("no match");
    key(input, "Enter");
    expect(onPick).toHaveBeenCalledWith("PEPEUSDT");
  });

  it("says loading while the universe has not arrived", async () => {
    const { EmptyInstancePanel } = await freshPicker();
    universe.mockReturnValue(new Promise(() => {}));
    tickers.mockResolvedValue(tickerMap([]));
    render(<EmptyInstancePanel kind="chart" onPick={() => {}} />);
    await settle();
    typeInto(document.querySelector(".ht-picker input"), "btc");
    expect(document.body.textContent).toContain("loading…");
  });

  it("asks for the tickers once for pickers within 30 s, and again after", async () => {
    const { EmptyInstancePanel } = await freshPicker();
    let now = 1_000_000;
    vi.spyOn(Date, "now").mockImplementation(() => now);
    universe.mockResolvedValue([info("BTCUSDT")]);
    tickers.mockResolvedValue(tickerMap([ticker("BTCUSDT", 1)]));
    // Two pickers of one template column mount together and share one request.
    render(
      <>
        <EmptyInstancePanel kind="ladder" onPick={() => {}} />
        <EmptyInstancePanel kind="chart" onPick={() => {}} />
      </>,
    );
    await settle();
    expect(tickers).toHaveBeenCalledTimes(1);
    // The universe request is shared inside its own module; once it arrived, no picker asks again.
    const universeAsks = universe.mock.calls.length;
    now += 29_999;
    render(<EmptyInstancePanel kind="chart" onPick={() => {}} />);
    await settle();
    expect(tickers).toHaveBeenCalledTimes(1);
    expect(universe).toHaveBeenCalledTimes(universeAsks);
    now += 1;
    render(<EmptyInstancePanel kind="chart" onPick={() => {}} />);
    await settle();
    expect(tickers).toHaveBeenCalledTimes(2);
    expect(universe).toHaveBeenCalledTimes(universeAsks);
  });
});
