import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { cleanup, click, fire, render, typeInto } from "@halvern/ui/testing";
import { resetAllPanelSettings } from "../prefs/panelSettings";
import { setActiveVenues } from "../shared/venues";
import { FrameSource, testWall as wall } from "./radar/frameSource";
import { clearBlacklist, groupOf, isBlacklisted, setGroup } from "./screener/symbolTags";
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

describe("screener signals", () => {
  afterEach(() => {
    clearBlacklist();
    for (const s of ["BTCUSDT", "DOGEUSDT"]) setGroup(s, null);
    resetAllPanelSettings();
    setActiveVenues(new Set(["binance", "bybit", "okx", "bitget"]));
  });

  const columnOf = (label: string) =>
    [...document.querySelectorAll("th")].findIndex((th) => th.textContent === label);
  const cellOf = (symbol: string, label: string) => {
    const row = [...document.querySelectorAll("tbody tr")].find((tr) =>
      tr.querySelector("td")?.textContent?.startsWith(symbol.replace("USDT", "")),
    );
    return row?.querySelectorAll("td")[columnOf(label)]?.textContent;
  };

  it("counts the radar's walls per coin with the radar's thresholds, and a switched-off venue's at once", async () => {
    tickersAnswer([tickerRow("BTCUSDT", "100", "1e9"), tickerRow("DOGEUSDT", "0.1", "1e8")]);
    const source = new FrameSource();
    render(<Watchlist universe={UNIVERSE} onSelectSymbol={() => {}} connect={source.connect} />);
    await vi.waitFor(() => expect(cellOf("BTCUSDT", "Price")).toBe("100.000"));
    source.send([
      wall({ price: 99 }),
      wall({ price: 98, venue: "okx" }),
      wall({ price: 97, value_usd: 1000 }),
      wall({ symbol: "DOGEUSDT", price: 0.09, venue: "spot" }),
    ]);
    // A spot book's wall counts under its exchange.
    expect([cellOf("BTCUSDT", "W"), cellOf("DOGEUSDT", "W")]).toEqual(["2", "1"]);
    act(() => setActiveVenues(new Set(["binance"])));
    expect(cellOf("BTCUSDT", "W")).toBe("·");
    source.send([wall({ price: 99 }), wall({ price: 98, venue: "okx" })]);
    expect(cellOf("BTCUSDT", "W")).toBe("1");
  });

  it("shows the signed distance to the nearest armed chart alert", async () => {
    localStorage.setItem(
      "ht.chart.drawings",
      JSON.stringify({
        BTCUSDT: [
          { id: "a", tool: "alert", points: [{ price: 102 }] },
          { id: "b", tool: "hline", alertOn: true, points: [{ price: 99.5 }] },
          { id: "c", tool: "hline", points: [{ price: 100.1 }] },
        ],
      }),
    );
    tickersAnswer([tickerRow("BTCUSDT", "100", "1e9")]);
    render(
      <Watchlist
        universe={UNIVERSE}
        onSelectSymbol={() => {}}
        connect={new FrameSource().connect}
      />,
    );
    await vi.waitFor(() => expect(cellOf("BTCUSDT", "Alert")).toBe("-0.5%"));
  });

  it("the group menu puts a coin in a group, its own group takes it out, and it can hide the coin", async () => {
    tickersAnswer([tickerRow("BTCUSDT", "100", "1e9"), tickerRow("DOGEUSDT", "0.1", "1e8")]);
    const onSelect = vi.fn();
    render(
      <Watchlist
        universe={UNIVERSE}
        onSelectSymbol={onSelect}
        connect={new FrameSource().connect}
      />,
    );
    await vi.waitFor(() => expect(cellOf("BTCUSDT", "Price")).toBe("100.000"));
    const openMenu = (symbol: string) => {
      const row = [...document.querySelectorAll("tbody tr")].find((tr) =>
        tr.textContent?.startsWith(symbol.replace("USDT", "")),
      );
      fire(
        row,
        new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 5, clientY: 6 }),
      );
      return document.querySelector('[role="menu"]');
    };
    const entry = (label: string) =>
      [...document.querySelectorAll('[role="menu"] button')].find((b) =>
        b.textContent?.startsWith(label),
      );

    expect(openMenu("BTCUSDT")?.textContent).toContain("BTC — group");
    click(entry("Green"));
    expect([groupOf("BTCUSDT"), document.querySelector('[role="menu"]')]).toEqual(["green", null]);
    openMenu("BTCUSDT");
    expect(entry("Green")?.getAttribute("aria-checked")).toBe("true");
    click(entry("Green"));
    expect(groupOf("BTCUSDT")).toBeNull();
    openMenu("DOGEUSDT");
    click(entry("Hide this coin"));
    expect(cells().map((c) => c[0])).toEqual(["BTCBN"]);
    expect(isBlacklisted("DOGEUSDT")).toBe(true);
    expect(onSelect).not.toHaveBeenCalled();
  });

  it("the hide button hides the coin without opening it", async () => {
    tickersAnswer([tickerRow("BTCUSDT", "100", "1e9")]);
    const onSelect = vi.fn();
    render(
      <Watchlist
        universe={UNIVERSE}
        onSelectSymbol={onSelect}
        connect={new FrameSource().connect}
      />,
    );
    click(document.querySelector('[aria-label^="Hide BTC "]'));
    expect([isBlacklisted("BTCUSDT"), onSelect.mock.calls.length]).toEqual([true, 0]);
    expect(cells().map((c) => c[0])).toEqual(["DOGEBN"]);
  });
});
