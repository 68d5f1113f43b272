import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, click, key, render } from "@halvern/ui/testing";
import { marketTip, scaleText, VenueMenu } from "./VenueMenu";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("the venue menu", () => {
  it.each([
    ["1000PEPEUSDT", "×1k"],
    ["1000000MOGUSDT", "×1M"],
    ["BTCUSDT", null],
  ])("labels %s with its contract scale %j", (symbol, text) => {
    expect(scaleText(symbol)).toBe(text);
  });

  it("offers the base listing and says when there is no other, closing on Escape", () => {
    vi.spyOn(globalThis, "fetch").mockRejectedValue(new Error("offline"));
    const { container } = render(<VenueMenu symbol="1000PEPEUSDT" />);
    const button = container.querySelector(".ht-venuemenu__btn");
    expect(button?.getAttribute("aria-label")).toBe("Binance — Load chart and book from");
    expect(button?.textContent).toBe("×1k▾");
    click(button);
    const menu = document.querySelector(".ht-venuemenu__menu");
    expect(menu?.textContent).toBe(
      "Load chart and book fromBinancebaseThis coin is listed on one exchange only",
    );
    expect(menu?.querySelector('[aria-checked="true"]')?.textContent).toBe("Binancebase");
    key(document.body, "Escape");
    expect(document.querySelector(".ht-venuemenu__menu")).toBeNull();
  });

  it.each([
    ["futures", "not listed on Binance spot", null, "Spot unavailable: not listed on Binance spot"],
    ["futures", null, null, "Binance FUTURES — click to switch this coin to spot"],
    ["spot", null, true, "Binance SPOT — chart, book and orders on spot. Click for futures."],
    [
      "spot",
      null,
      false,
      'Binance SPOT — view only: this API key is not allowed to trade spot (enable "Spot & Margin Trading" on Binance). Click for futures.',
    ],
  ] as const)("tells a %s coin with reason %j and spot key %j", (market, reason, allowed, tip) => {
    expect(marketTip(market, reason, allowed)).toBe(tip);
  });
});
