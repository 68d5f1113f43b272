import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, click, fire, key, render, typeInto } from "@halvern/ui/testing";
import { installFakeIpc, type InstalledFakeIpc } from "../../shared/ipcFake";
import { ChartGridPanel } from "./ChartGridPanel";

// Everything of a chart cell runs (its trading session, its book feed, its walls) but the chart
// library's canvas, which only says what it was handed.
vi.mock("../chart/ChartPanel", () => ({
  ChartPanel: (p: { symbol: string; bookModel: { bestBid(): number | null } }) => (
    <div className="stub-plot" data-symbol={p.symbol} data-bid={String(p.bookModel.bestBid())} />
  ),
}));

vi.mock("../../shared/useUniverse", () => ({
  useTradableUniverse: () => [],
}));

/** Scanner sockets the page opened, each with whether it was closed since. */
const sockets: { url: string; closed: boolean }[] = [];
class CountedSocket {
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: (() => void) | null = null;
  private entry: { url: string; closed: boolean };
  constructor(url: string) {
    this.entry = { url, closed: false };
    sockets.push(this.entry);
  }
  close(): void {
    this.entry.closed = true;
  }
}

let fake: InstalledFakeIpc;

beforeEach(() => {
  localStorage.clear();
  sockets.length = 0;
  vi.stubGlobal("WebSocket", CountedSocket);
  vi.spyOn(globalThis, "fetch").mockRejectedValue(new Error("offline"));
  fake = installFakeIpc({
    subscribe_symbol: () => null,
    unsubscribe_symbol: () => null,
    set_cluster_bin_size: () => null,
    load_api_keys: () => false,
    watch_position: () => null,
    get_leverage: () => 20,
    set_margin_type: () => null,
  });
});
afterEach(async () => {
  cleanup();
  // Ended sessions give their feeds back after a short delay.
  await act(() => new Promise((r) => setTimeout(r, 400)));
  fake.uninstall();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

/** Feeds the page holds at the core right now, by coin: subscribes less unsubscribes. */
function heldFeeds(): Record<string, number> {
  const held: Record<string, number> = {};
  for (const { command, args } of fake.calls) {
    const sign = command === "subscribe_symbol" ? 1 : command === "unsubscribe_symbol" ? -1 : 0;
    if (sign === 0) continue;
    const coin = String(args.symbol);
    held[coin] = (held[coin] ?? 0) + sign;
    if (held[coin] === 0) delete held[coin];
  }
  return held;
}

const openScanners = () => sockets.filter((s) => !s.closed).length;
const cells = () => [...document.querySelectorAll(".ht-grid__cell")];
const settle = () => act(() => new Promise((r) => setTimeout(r, 400)));

async function mountGrid(symbols: readonly string[]): Promise<void> {
  localStorage.setItem("ht.grid.symbols", JSON.stringify(symbols));
  render(<ChartGridPanel activeSymbol={null} onSelectSymbol={() => {}} />);
  await settle();
}

const TWELVE = ["BTCUSDT", "ETHUSDT", "SOLUSDT"].flatMap((s) => [s, s, s, s]);

describe("the feeds of a chart grid", () => {
  it("holds one feed per coin and one scanner stream for twelve charts on three coins", async () => {
    await mountGrid(TWELVE);
    expect(document.querySelectorAll(".stub-plot")).toHaveLength(12);
    expect(heldFeeds()).toEqual({ BTCUSDT: 1, ETHUSDT: 1, SOLUSDT: 1 });
    expect(fake.calls.filter((c) => c.command === "subscribe_symbol")).toHaveLength(3);
    expect(sockets).toHaveLength(1);
    expect(openScanners()).toBe(1);
  });

  it("gives a coin's feed back with its last cell, and the stream with the last chart", async () => {
    await mountGrid(["BTCUSDT", "BTCUSDT", "ETHUSDT"]);
    const remove = (i: number) => click(cells()[i]?.querySelector('button[title="Remove"]'));
    remove(0);
    await settle();
    expect(heldFeeds()).toEqual({ BTCUSDT: 1, ETHUSDT: 1 });
    remove(0);
    await settle();
    expect(heldFeeds()).toEqual({ ETHUSDT: 1 });
    expect(openScanners()).toBe(1);
    remove(0);
    await settle();
    expect(heldFeeds()).toEqual({});
    expect(openScanners()).toBe(0);
  });

  it("moves a cell's share to the coin it switches to", async () => {
    await mountGrid(["BTCUSDT", "ETHUSDT", "ETHUSDT"]);
    click(cells()[0]?.querySelector('button[title="Change symbol"]'));
    const input = document.querySelector(".ht-grid__pickerInput");
    typeInto(input, "SOLUSDT");
    key(input, "Enter");
    await settle();
    expect(heldFeeds()).toEqual({ ETHUSDT: 1, SOLUSDT: 1 });
    click(cells()[2]?.querySelector('button[title="Change symbol"]'));
    const again = document.querySelector(".ht-grid__pickerInput");
    typeInto(again, "XRPUSDT");
    key(again, "Enter");
    await settle();
    expect(heldFeeds()).toEqual({ ETHUSDT: 1, SOLUSDT: 1, XRPUSDT: 1 });
    expect(sockets).toHaveLength(1);
  });

  it("shows a cell that joins a running coin the book as it stands", async () => {
    await mountGrid(["BTCUSDT"]);
    act(() => fake.emit("bookSnapshot", { symbol: "BTCUSDT", bids: [[100, 1]], asks: [[101, 1]] }));
    // Another window's grid adds a second chart of the coin.
    localStorage.setItem("ht.grid.symbols", JSON.stringify(["BTCUSDT", "BTCUSDT"]));
    act(() => fire(window, new StorageEvent("storage", { key: "ht.grid.symbols" })));
    await settle();
    const bids = [...document.querySelectorAll(".stub-plot")].map((p) =>
      p.getAttribute("data-bid"),
    );
    expect(bids).toEqual(["100", "100"]);
    expect(fake.calls.filter((c) => c.command === "subscribe_symbol")).toHaveLength(1);
  });
});
