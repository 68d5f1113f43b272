import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { cleanup, render } from "@halvern/ui/testing";
import { BINANCE_SPOT_LIST_KEY, SYMBOL_MARKET_KEY } from "../prefs/marketPref";
import { setFeedVenue, SYMBOL_VENUE_KEY } from "../prefs/symbolVenuePref";
import { loadVenueMap } from "../shared/venues";
import { StatusBar } from "./StatusBar";

beforeAll(async () => {
  // OKBUSDT is OKX's alone; BTCUSDT is listed on Binance and OKX.
  vi.stubGlobal(
    "fetch",
    vi.fn(async () => ({
      ok: true,
      json: async () => ({
        venues: { OKBUSDT: "okx" },
        listings: { BTCUSDT: ["binance", "okx"] },
      }),
    })),
  );
  try {
    await loadVenueMap();
  } finally {
    vi.unstubAllGlobals();
  }
});

afterEach(() => {
  cleanup();
  document.body.replaceChildren();
  localStorage.clear();
});

/** A ladder panel as the dock mounts it, its canvas carrying the feed's telemetry. */
function ladder(symbol: string, venue: string, seq: number): void {
  const panel = document.createElement("div");
  panel.className = "ht-ladder-panel";
  panel.dataset.symbol = symbol;
  panel.dataset.venue = venue;
  const canvas = document.createElement("canvas");
  canvas.dataset.fps = "60";
  canvas.dataset.seq = String(seq);
  panel.append(canvas);
  document.body.append(panel);
}

const cells = (root: HTMLElement) => ({
  venue: root.querySelector("[data-testid=status-venue]")?.textContent ?? null,
  seq: [...root.querySelectorAll("span")].find((s) => s.textContent?.startsWith("seq"))
    ?.textContent,
});

describe("the status bar's venue and sequence", () => {
  it.each([
    ["a coin on its base listing", "BTCUSDT", {}, {}, { venue: "BINANCE", seq: "seq 11" }],
    [
      "a coin of two venues shown on the other one",
      "BTCUSDT",
      { BTCUSDT: "okx" },
      {},
      { venue: "OKX", seq: "seq 22" },
    ],
    ["a coin listed on OKX alone", "OKBUSDT", {}, {}, { venue: "OKX", seq: "seq 33" }],
    [
      "a coin on Binance spot, no spot ladder open",
      "BTCUSDT",
      {},
      { BTCUSDT: "spot" },
      { venue: "BINANCE SPOT", seq: "seq —" },
    ],
  ])("%s: the book shown and its own feed's sequence", (_what, symbol, picks, markets, shown) => {
    localStorage.setItem(
      BINANCE_SPOT_LIST_KEY,
      JSON.stringify({ at: Date.now(), list: ["BTCUSDT"] }),
    );
    localStorage.setItem(SYMBOL_VENUE_KEY, JSON.stringify(picks));
    localStorage.setItem(SYMBOL_MARKET_KEY, JSON.stringify(markets));
    // Another coin's and another venue's ladders come first in the page.
    ladder("ETHUSDT", "binance", 44);
    ladder("BTCUSDT", "binance", 11);
    ladder("BTCUSDT", "okx", 22);
    ladder("OKBUSDT", "okx", 33);
    const { container } = render(<StatusBar symbol={symbol} />);
    expect(cells(container)).toEqual(shown);
  });

  it("follows a change of the coin's exchange at once", () => {
    ladder("BTCUSDT", "binance", 11);
    ladder("BTCUSDT", "okx", 22);
    const { container } = render(<StatusBar symbol="BTCUSDT" />);
    expect(cells(container)).toEqual({ venue: "BINANCE", seq: "seq 11" });
    act(() => setFeedVenue("BTCUSDT", "okx"));
    expect(cells(container)).toEqual({ venue: "OKX", seq: "seq 22" });
  });
});
