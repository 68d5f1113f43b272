import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, click, render } from "@halvern/ui/testing";

async function load(stored: Record<string, string> = {}) {
  localStorage.clear();
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
  vi.resetModules();
  return import("./venues");
}

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const ALL = ["binance", "bybit", "okx", "bitget"];

describe("the active venues", () => {
  it.each([
    [{}, ALL],
    [{ "ht.search.venues.v2": "[]" }, ALL],
    [{ "ht.search.venues.v2": '["okx","kraken"]' }, ["okx"]],
    [{ "ht.search.venues.v2": "{oops" }, ALL],
    [{ "ht.search.venues.v2": '["kraken"]' }, ALL],
    [{ "ht.search.venues": '["bybit"]' }, ["binance", "bybit"]],
    [{ "ht.search.venues.v2": "[]", "ht.search.venues": '["bybit"]' }, ["binance", "bybit"]],
  ])("stored %j reads as %j", async (stored, expected) => {
    const v = await load(stored);
    expect([...v.getActiveVenues()].sort()).toEqual([...expected].sort());
  });

  it("never lets a toggle turn the last venue off, and stores all four for an empty set", async () => {
    const v = await load({ "ht.search.venues.v2": '["okx"]' });
    const heard = vi.fn();
    v.subscribeVenues(heard);
    v.toggleVenue("okx");
    expect([...v.getActiveVenues()]).toEqual(["okx"]);
    expect(heard).not.toHaveBeenCalled();
    v.toggleVenue("bybit");
    expect(JSON.parse(localStorage.getItem("ht.search.venues.v2") ?? "")).toEqual(["bybit", "okx"]);
    v.setActiveVenues(new Set());
    expect(JSON.parse(localStorage.getItem("ht.search.venues.v2") ?? "")).toEqual(ALL);
    expect(heard).toHaveBeenCalledTimes(2);
  });

  it("shows the venue chips with the last one on unable to switch off", async () => {
    await load({ "ht.search.venues.v2": '["binance"]' });
    const { VenuePicker } = await import("./VenuePicker");
    const { container } = render(<VenuePicker />);
    const chips = [...container.querySelectorAll("button")];
    // Every venue streams its book now: none is marked as in development.
    expect(chips.map((c) => c.textContent)).toEqual(["Binance", "Bybit", "OKX", "Bitget"]);
    expect(chips[0]?.getAttribute("data-tip")).toBe(
      "Binance — the last exchange on; turn another one on first",
    );
    expect(chips[3]?.getAttribute("data-tip")).toBe("Bitget — hidden");
    click(chips[0]);
    expect(chips[0]?.getAttribute("aria-pressed")).toBe("true");
    click(chips[2]);
    expect(chips[2]?.getAttribute("aria-pressed")).toBe("true");
    expect(chips[0]?.getAttribute("data-tip")).toBe("Binance — scanning");
  });
});
