import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { cleanup, render } from "@halvern/ui/testing";
import { installFakeIpc, type InstalledFakeIpc } from "../../shared/ipcFake";
import { VenueCompareModal, probeListing } from "./VenueCompareModal";

// The chart library needs a real canvas; the tiles' charts are drawn in the browser tests.
vi.mock("./MiniChart", () => ({
  MiniChart: (p: { venue?: string }) => <div className="ht-minichart" data-chart-venue={p.venue} />,
}));

let fake: InstalledFakeIpc | null = null;

afterEach(() => {
  cleanup();
  fake?.uninstall();
  fake = null;
});

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const ROW = [60_000, "100", "101", "99", "100.5", "3", 119_999, "300", 10, "1", "100", "0"];

describe("venue comparison", () => {
  it.each([
    { name: "bars", load: () => Promise.resolve([1, 2]), want: "listed" },
    { name: "no bars", load: () => Promise.resolve([]), want: "unlisted" },
    { name: "a failure", load: () => Promise.reject(new Error("404")), want: "unlisted" },
  ])("$name read as $want", async ({ load, want }) => {
    expect(await probeListing(load)).toBe(want);
  });

  it('a venue without the coin shows "Not listed on" with its name and the others chart it', async () => {
    fake = installFakeIpc({
      fetch_klines: (args) => {
        if (args.venue === "okx") throw "symbol not found";
        return args.venue === "bitget" ? [] : [ROW, ROW];
      },
    });
    render(<VenueCompareModal symbol="PEPEUSDT" onClose={() => {}} />);
    await settle();
    const listing = (v: string) =>
      document.querySelector(`[data-venue="${v}"]`)?.getAttribute("data-listing");
    expect(["binance", "bybit", "okx", "bitget"].map(listing)).toEqual([
      "listed",
      "listed",
      "unlisted",
      "unlisted",
    ]);
    const none = [...document.querySelectorAll(".ht-vcmp__none")].map((e) => e.textContent);
    expect(none).toEqual(["Not listed on OKX", "Not listed on Bitget"]);
    const charted = [...document.querySelectorAll(".ht-minichart")].map((e) =>
      e.getAttribute("data-chart-venue"),
    );
    expect(charted).toEqual(["binance", "bybit"]);
    // Every tile probed its own venue for two bars of the starting interval.
    const probes = fake.calls.filter((c) => c.args.limit === 2).map((c) => c.args);
    expect(probes).toEqual(
      ["binance", "bybit", "okx", "bitget"].map((venue) => ({
        symbol: "PEPEUSDT",
        interval: "15m",
        limit: 2,
        venue,
      })),
    );
  });
});
