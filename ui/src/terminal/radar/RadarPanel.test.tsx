import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, click, render } from "@halvern/ui/testing";
import { ManualClock } from "../../shared/manualClock";
import { marketFor } from "../../prefs/marketPref";
import { getPanelSettings, resetAllPanelSettings } from "../../prefs/panelSettings";
import { setActiveVenues } from "../../shared/venues";
import { blacklist, clearBlacklist } from "../screener/symbolTags";
import { FrameSource, testWall as wall } from "./frameSource";
import { RadarPanel } from "./RadarPanel";

afterEach(() => {
  cleanup();
  clearBlacklist();
  localStorage.clear();
  resetAllPanelSettings();
  setActiveVenues(new Set(["binance", "bybit", "okx", "bitget"]));
});

function mount(onOpen = vi.fn()) {
  const source = new FrameSource();
  const clock = new ManualClock();
  render(<RadarPanel onOpenSymbol={onOpen} connect={source.connect} clock={clock} />);
  return { source, clock, onOpen };
}

const text = () => document.body.textContent ?? "";
const symbols = () =>
  [...document.querySelectorAll("tbody tr td:first-child")].map((td) => td.textContent);
const header = (label: string) =>
  [...document.querySelectorAll("th")].find((th) => th.textContent?.startsWith(label));

describe("the radar panel", () => {
  it("explains a table with no frame yet, then shows the opening burst at once and later frames every 30 s", () => {
    const { source, clock } = mount();
    expect(text()).toContain("No radar frames yet");
    expect(text()).toContain("Waiting for the radar bridge — no frames have arrived yet.");
    source.send([wall({ symbol: "AUSDT" })]);
    expect(symbols()).toEqual(["AUSDT"]);
    expect(text()).toContain("walls: 1");
    // The scanner's latest frame of the next venue, in the same burst.
    act(() => clock.advance(20));
    source.send([wall({ symbol: "AUSDT" }), wall({ symbol: "CUSDT", value_usd: 300_000 })]);
    expect(symbols()).toEqual(["AUSDT", "CUSDT"]);
    act(() => clock.advance(1000));
    source.send([wall({ symbol: "AUSDT" }), wall({ symbol: "BUSDT", value_usd: 900_000 })]);
    expect(text()).toContain("next scan in 29s");
    act(() => clock.advance(28_000));
    expect(symbols()).toEqual(["AUSDT", "CUSDT"]);
    act(() => clock.advance(1000));
    expect(symbols()).toEqual(["BUSDT", "AUSDT"]);
    expect(text()).toContain("walls: 2");
    expect(text()).toContain("next scan in 30s");
  });

  it("explains a table whose walls were all filtered out, counting each cut", () => {
    const { source } = mount();
    source.send([wall({ value_usd: 150_000, zscore: 1 }), wall({ distance_pct: -5.01 })]);
    expect(text()).toContain("Every wall was filtered out");
    expect(text()).toContain(
      "2 walls arrived. Cut by: $200K min (1) · z≥3 (0) · within 5% (1). Loosen them in the panel gear.",
    );
  });

  it("a row opens its coin at the wall's price on the exchange it was seen on, when the coin is listed there", () => {
    localStorage.setItem("ht.symbolVenue.v1", JSON.stringify({ BTCUSDT: "bybit", ETHUSDT: "okx" }));
    const { source, onOpen } = mount();
    source.send([
      wall({ symbol: "BTCUSDT", price: 64_000, venue: "binance", value_usd: 900_000 }),
      wall({ symbol: "ETHUSDT", price: 3000, venue: "bybit" }),
    ]);
    const rows = document.querySelectorAll("tbody tr");
    click(rows[0]);
    click(rows[1]);
    expect(onOpen.mock.calls).toEqual([
      ["BTCUSDT", 64_000],
      ["ETHUSDT", 3000],
    ]);
    // Binance lists BTCUSDT, so its pick goes back there; ETHUSDT is not known on Bybit.
    expect(JSON.parse(localStorage.getItem("ht.symbolVenue.v1")!)).toEqual({ ETHUSDT: "okx" });
  });

  it("a spot wall's row opens the coin on spot where the terminal offers it, a futures wall's on futures", () => {
    localStorage.setItem(
      "ht.binanceSpotUsdt.v1",
      JSON.stringify({ at: Date.now(), list: ["BTCUSDT", "ETHUSDT"] }),
    );
    localStorage.setItem("ht.symbolMarket.v1", JSON.stringify({ ETHUSDT: "spot" }));
    const { source, onOpen } = mount();
    const cases = [
      ["BTCUSDT", "spot", "spot"],
      ["ETHUSDT", "binance", "futures"],
      ["SOLUSDT", "spot", "futures"],
    ] as const;
    source.send(cases.map(([symbol, venue]) => wall({ symbol, venue })));
    for (const [symbol] of cases) {
      click(
        [...document.querySelectorAll("tbody tr")].find((r) => r.textContent?.startsWith(symbol)),
      );
    }
    expect(onOpen.mock.calls.map(([symbol]) => symbol)).toEqual(cases.map(([symbol]) => symbol));
    expect(cases.map(([symbol]) => [symbol, marketFor(symbol)])).toEqual(
      cases.map(([symbol, , market]) => [symbol, market]),
    );
  });

  it("hides a coin from the list, and leaves out exchanges switched off, spot books with their exchange", () => {
    const { source } = mount();
    source.send([
      wall({ symbol: "AUSDT" }),
      wall({ symbol: "BUSDT", venue: "okx" }),
      wall({ symbol: "CUSDT", venue: "spot" }),
    ]);
    expect(symbols()).toEqual(["AUSDT", "BUSDT", "CUSDT"]);
    click(document.querySelector('[aria-label^="Hide AUSDT"]'));
    expect([symbols(), blacklist()]).toEqual([["BUSDT", "CUSDT"], ["AUSDT"]]);
    act(() => setActiveVenues(new Set(["okx"])));
    expect(symbols()).toEqual(["BUSDT"]);
    act(() => setActiveVenues(new Set(["bitget"])));
    expect(text()).toContain("Every wall was filtered out");
  });

  it("header clicks set the sort and cycle the side", () => {
    const { source } = mount();
    source.send([wall({ side: "bid" }), wall({ side: "ask", price: 101 })]);
    click(header("Age"));
    expect(getPanelSettings("radar").sort).toBe("age");
    expect(header("Age")?.getAttribute("aria-sort")).toBe("descending");
    click(header("Dist %"));
    expect(header("Dist %")?.getAttribute("aria-sort")).toBe("ascending");
    click(header("Side"));
    expect(header("Side")?.textContent).toBe("Side (bid)");
    expect(document.querySelectorAll("tbody tr")).toHaveLength(1);
    click(header("Side"));
    click(header("Side"));
    expect(header("Side")?.textContent).toBe("Side");
  });
});
