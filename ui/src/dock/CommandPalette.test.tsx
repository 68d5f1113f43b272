import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, click, key, render, typeInto } from "@halvern/ui/testing";
import type { SymbolInfo } from "../shared/symbols";
import { setActiveVenues } from "../shared/venues";
import { CommandPalette, paletteResults } from "./CommandPalette";

const sym = (symbol: string, venue: SymbolInfo["venue"] = "binance"): SymbolInfo => ({
  symbol,
  baseAsset: symbol.replace(/USDT$/, ""),
  venue,
});

const UNIVERSE = [sym("BTCDOMUSDT"), sym("BTCUSDT"), sym("ETHUSDT"), sym("BTCXUSDT", "okx")];
const ALL = new Set(["binance", "bybit", "okx", "bitget"]);

afterEach(() => {
  cleanup();
  localStorage.clear();
  setActiveVenues(new Set(["binance", "bybit", "okx", "bitget"]));
});

const rows = () => [...document.querySelectorAll('[role="option"]')].map((r) => r.textContent);
const input = () => document.querySelector(".ht-palette__input");

describe("palette results", () => {
  it.each([
    [" btc ", ALL, ["BTCDOMUSDT", "BTCUSDT", "BTCXUSDT"]],
    ["btc", new Set(["binance"]), ["BTCDOMUSDT", "BTCUSDT"]],
    ["", new Set(["okx"]), ["BTCXUSDT"]],
    ["zzz", ALL, []],
  ])("query %j over venues %j finds %j", (query, venues, expected) => {
    expect(paletteResults(UNIVERSE, query, venues).map((s) => s.symbol)).toEqual(expected);
  });

  it("keeps the first 40 of 100 matches", () => {
    const many = Array.from({ length: 100 }, (_, i) => sym(`C${String(i).padStart(3, "0")}USDT`));
    const found = paletteResults(many, "usdt", ALL);
    expect([found.length, found[39]?.symbol]).toEqual([40, "C039USDT"]);
  });
});

describe("command palette", () => {
  it("Ctrl+Enter picks and stays open; Enter picks the moved selection and closes", () => {
    const onSelect = vi.fn();
    const onClose = vi.fn();
    render(<CommandPalette universe={UNIVERSE} onSelectSymbol={onSelect} onClose={onClose} />);
    expect(document.activeElement).toBe(input());
    typeInto(input(), "btc");
    key(input(), "Enter", { ctrlKey: true });
    expect(onSelect).toHaveBeenLastCalledWith("BTCDOMUSDT");
    expect(onClose).not.toHaveBeenCalled();
    expect((input() as HTMLInputElement).value).toBe("btc");
    key(input(), "ArrowDown");
    key(input(), "Enter");
    expect(onSelect).toHaveBeenLastCalledWith("BTCUSDT");
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("no match shows the query in curly quotes and Enter does nothing", () => {
    const onSelect = vi.fn();
    render(<CommandPalette universe={UNIVERSE} onSelectSymbol={onSelect} onClose={() => {}} />);
    typeInto(input(), "zzz");
    expect(rows()).toEqual([]);
    expect(document.querySelector(".ht-palette__none")?.textContent).toBe("No match for “zzz”.");
    key(input(), "Enter");
    expect(onSelect).not.toHaveBeenCalled();
  });

  it("the last shown venue's chip cannot hide it", () => {
    setActiveVenues(new Set(["okx"]));
    render(<CommandPalette universe={UNIVERSE} onSelectSymbol={() => {}} onClose={() => {}} />);
    click(document.querySelector('[aria-label="Exchange filter"]'));
    const okx = [...document.querySelectorAll(".ht-palette__chip")].find(
      (c) => c.textContent === "OKX",
    );
    click(okx);
    expect(okx?.getAttribute("aria-pressed")).toBe("true");
    expect(rows()).toEqual(["BTCXUSDTOKX"]);
  });

  it("Escape and a click on the scrim close it", () => {
    const onClose = vi.fn();
    render(<CommandPalette universe={UNIVERSE} onSelectSymbol={() => {}} onClose={onClose} />);
    key(input(), "Escape");
    click(document.querySelector(".ht-palette-scrim"));
    click(document.querySelector(".ht-palette"));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
