import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { cleanup, click, fire, render, typeInto } from "@halvern/ui/testing";
import { Watchlist, SYMBOL_DRAG_TYPE } from "./Watchlist";

const tickerRow = (symbol: string, lastPrice: string, quoteVolume: string, pct = "1.25") => ({
  symbol,
  lastPrice,
  priceChangePercent: pct,
  quoteVolume,
  highPrice: lastPrice,
  lowPrice: lastPrice,
});

function tickersAnswer(body: unknown, status = 200) {
  vi.stubGlobal(
    "fetch",
    vi.fn(() => Promise.resolve(new Response(JSON.stringify(body), { status }))),
  );
}

const UNIVERSE = [
  { symbol: "BTCUSDT", baseAsset: "BTC", venue: "binance" as const },
  { symbol: "DOGEUSDT", baseAsset: "DOGE", venue: "binance" as const },
  { symbol: "SOONUSDT", baseAsset: "SOON", venue: "bybit" as const },
];

const cells = () =>
  [...document.querySelectorAll("tbody tr")].map((tr) =>
    [...tr.querySelectorAll("td")].slice(0, 4).map((td) => td.textContent),
  );

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe("screener panel", () => {
  it("shows the tickers sorted by volume, a dash without a ticker, and opens a clicked coin", async () => {
    tickersAnswer([tickerRow("BTCUSDT", "65000.12", "1.25e9", "-0.04")]);
    const onSelect = vi.fn();
    render(<Watchlist universe={UNIVERSE} onSelectSymbol={onSelect} />);
    await vi.waitFor(() => expect(cells()[0]?.[1]).toBe("65000.1"));
    expect(cells()).toEqual([
      ["BTCBN", "65000.1", "-0.0", "1.3B"],
      ["DOGEBN", "—", "—", "—"],
    ]);
    click(document.querySelectorAll("tbody tr")[1]);
    expect(onSelect).toHaveBeenCalledWith("DOGEUSDT");
  });

  it("a two-letter search reaches other venues; one letter shows the hint", async () => {
    tickersAnswer([]);
    render(<Watchlist universe={UNIVERSE} onSelectSymbol={() => {}} />);
    typeInto(document.querySelector("input"), "SO");
    expect(cells().map((c) => c[0])).toEqual(["SOONBY"]);
    typeInto(document.querySelector("input"), "O");
    expect(cells().map((c) => c[0])).toEqual(["DOGEBN"]);
    expect(document.body.textContent).toContain("Type ≥2 characters to reach non-Binance coins.");
  });

  it("a drag carries the symbol as a copy", async () => {
    tickersAnswer([]);
    render(<Watchlist universe={UNIVERSE} onSelectSymbol={() => {}} />);
    const data = new Map<string, string>();
    const event = new Event("dragstart", { bubbles: true }) as Event & {
      dataTransfer: { setData: (t: string, v: string) => void; effectAllowed: string };
    };
    event.dataTransfer = { setData: (t, v) => data.set(t, v), effectAllowed: "all" };
    fire(document.querySelector("tbody tr"), event);
    expect([...data]).toEqual([[SYMBOL_DRAG_TYPE, "BTCUSDT"]]);
    expect(event.dataTransfer.effectAllowed).toBe("copy");
  });

  it("an empty universe shows the ticker error", async () => {
    tickersAnswer({}, 418);
    render(<Watchlist universe={[]} onSelectSymbol={() => {}} />);
    await vi.waitFor(() =>
      expect(document.body.textContent).toContain("Ticker feed error: ticker/24hr 418"),
    );
    await act(async () => {});
  });
});
