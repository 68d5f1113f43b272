import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, click, fire, key, render, typeInto } from "@halvern/ui/testing";
import { loadVenueMap } from "../../shared/venues";
import { ChartGridPanel } from "./ChartGridPanel";

// The cells' chart and book need a canvas and a core; here they only say what they were given.
vi.mock("../chart/InstanceChartPanel", () => ({
  InstanceChartPanel: (p: { symbol: string; settingsScope?: string | null }) => (
    <div className="stub-chart" data-symbol={p.symbol} data-scope={String(p.settingsScope)} />
  ),
}));
vi.mock("../ladder/MiniLadder", () => ({
  MiniLadder: (p: { symbol: string }) => <div className="stub-book" data-symbol={p.symbol} />,
}));

// A small universe in place of the exchange's: the suggestions come from it.
vi.mock("../../shared/useUniverse", () => ({
  useTradableUniverse: () =>
    ["DOGEUSDT", "XRPUSDT", "1000PEPEUSDT"].map((symbol) => ({
      symbol,
      baseAsset: symbol.replace(/USDT$/, ""),
      venue: "binance",
      filters: null,
    })),
}));

beforeEach(() => localStorage.clear());
afterEach(() => cleanup());

const q = (sel: string) => document.querySelector(sel);
const qa = (sel: string) => [...document.querySelectorAll(sel)];
const cellCoins = () => qa(".ht-grid__cell").map((c) => c.getAttribute("data-symbol"));
const stored = (k: string) => JSON.parse(localStorage.getItem(k) ?? "null") as unknown;
const pointer = (type: string, init: PointerEventInit) =>
  new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 1, button: 0, ...init });
const byTitle = (cell: Element | undefined, title: string) =>
  cell?.querySelector(`button[title="${title}"]`);

function mount(active: string | null = "ETHUSDT") {
  const onSelect = vi.fn();
  const view = render(
    <ChartGridPanel activeSymbol={active} onSelectSymbol={onSelect} scopePrefix="main|grid" />,
  );
  return Object.assign(onSelect, { view });
}

const focused = () =>
  qa('.ht-grid__cell[data-active="true"]').map((c) => c.getAttribute("data-symbol"));

describe("chart grid panel", () => {
  it("shows the default charts, each with its own scope, the window's coin focused", () => {
    const { view } = mount();
    expect(cellCoins()).toEqual(["BTCUSDT", "ETHUSDT", "SOLUSDT", "BNBUSDT"]);
    expect(qa(".stub-chart").map((c) => c.getAttribute("data-scope"))).toEqual([
      "main|grid0",
      "main|grid1",
      "main|grid2",
      "main|grid3",
    ]);
    expect(focused()).toEqual(["ETHUSDT"]);
    // The window's coin changing elsewhere (its watchlist, say) moves the focus with it.
    view.rerender(<ChartGridPanel activeSymbol="BNBUSDT" onSelectSymbol={() => {}} />);
    expect(focused()).toEqual(["BNBUSDT"]);
    // Without a prefix every cell reads the global chart settings.
    expect(qa(".stub-chart").map((c) => c.getAttribute("data-scope"))).toEqual([
      "null",
      "null",
      "null",
      "null",
    ]);
  });

  it('only "↗" hands a cell\'s coin to the window; a plain click in the cell does not', () => {
    const onSelect = mount();
    const sol = qa(".ht-grid__cell")[2];
    click(sol?.querySelector(".ht-grid__body"));
    click(sol?.querySelector(".ht-grid__head"));
    expect(onSelect).not.toHaveBeenCalled();
    click(byTitle(sol, "Open in the terminal"));
    expect(onSelect.mock.calls).toEqual([["SOLUSDT"]]);
  });

  it("adds a typed coin through the picker, replaces one and removes one, saving each", () => {
    mount();
    click(q(".ht-grid__add button"));
    const input = q(".ht-grid__pickerInput");
    typeInto(input, "eth-usdt");
    key(input, "Enter");
    // Already in the grid: refused and the picker stays open for another coin.
    expect(cellCoins()).toHaveLength(4);
    typeInto(input, "pe");
    expect(qa(".ht-grid__suggestion").map((b) => b.textContent)).toEqual(["1000PEPE"]);
    // Enter takes the first suggestion; with none, the typed text.
    typeInto(input, "xr");
    key(input, "Enter");
    expect(cellCoins()).toEqual(["BTCUSDT", "ETHUSDT", "SOLUSDT", "BNBUSDT", "XRPUSDT"]);
    expect(q(".ht-grid__picker")).toBeNull();
    click(byTitle(qa(".ht-grid__cell")[0], "Change symbol"));
    const field = q(".ht-grid__pickerInput");
    typeInto(field, "zzz");
    key(field, "Enter");
    click(byTitle(qa(".ht-grid__cell")[1], "Remove"));
    const want = ["ZZZUSDT", "SOLUSDT", "BNBUSDT", "XRPUSDT"];
    expect(cellCoins()).toEqual(want);
    expect(stored("ht.grid.symbols")).toEqual(want);
    expect(stored("ht.grid.rowFracs")).toEqual([0.5, 0.5]);
  });

  it("disables the add button at twelve charts", () => {
    localStorage.setItem(
      "ht.grid.symbols",
      JSON.stringify(Array.from({ length: 12 }, (_, i) => `C${i}USDT`)),
    );
    mount();
    expect((q(".ht-grid__add button") as HTMLButtonElement).disabled).toBe(true);
  });

  it("switches to books with that mode's own coins and columns, and keeps the choice", () => {
    mount();
    const ladders = qa(".ht-seg button").find((b) => b.textContent === "ladders");
    click(ladders);
    expect(qa(".stub-book")).toHaveLength(12);
    expect(qa(".ht-grid__row")).toHaveLength(3);
    expect(stored("ht.grid.mode")).toBe("ladders");
    click(qa(".ht-grid__col").find((b) => b.textContent === "6"));
    expect(stored("ht.grid.ladders.cols")).toBe(6);
    expect(stored("ht.grid.cols")).toBeNull();
    cleanup();
    mount();
    expect(qa(".ht-grid__row")).toHaveLength(2);
  });

  it("a dragged column boundary moves every row and is saved; a step past a tenth is refused", () => {
    mount();
    const rows = q(".ht-grid__rows") as HTMLElement;
    rows.getBoundingClientRect = () => ({ width: 1000, height: 600 }) as DOMRect;
    const splitter = q('.ht-splitter[data-dir="v"]');
    fire(splitter, pointer("pointerdown", { clientX: 500, clientY: 10 }));
    fire(window, pointer("pointermove", { clientX: 600, clientY: 10 }));
    fire(window, pointer("pointermove", { clientX: 700, clientY: 10 }));
    // This step would leave the right column at 0.05.
    fire(window, pointer("pointermove", { clientX: 950, clientY: 10 }));
    fire(window, pointer("pointerup", {}));
    const widths = (stored("ht.grid.colFracs") as number[]).map((f) => Math.round(f * 100) / 100);
    expect(widths).toEqual([0.7, 0.3]);
    const grow = qa(".ht-grid__cell").map((c) => (c as HTMLElement).style.flexGrow);
    expect(grow.map((g) => Math.round(Number(g) * 100) / 100)).toEqual([0.7, 0.3, 0.7, 0.3]);
  });

  it("takes up another window's change instead of writing its older copy over it", () => {
    mount();
    localStorage.setItem("ht.grid.symbols", '["ADAUSDT","BTCUSDT"]');
    fire(window, new StorageEvent("storage", { key: "ht.grid.symbols" }));
    expect(cellCoins()).toEqual(["ADAUSDT", "BTCUSDT"]);
    click(byTitle(qa(".ht-grid__cell")[1], "Remove"));
    expect(stored("ht.grid.symbols")).toEqual(["ADAUSDT"]);
  });

  it("charts a coin Binance does not list on its own venue, as every other cell", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => ({ ok: true, json: async () => ({ venues: { OKBUSDT: "okx" } }) })),
    );
    try {
      await loadVenueMap();
    } finally {
      vi.unstubAllGlobals();
    }
    localStorage.setItem("ht.grid.symbols", '["OKBUSDT","BTCUSDT"]');
    mount();
    expect(qa(".stub-chart").map((c) => c.getAttribute("data-symbol"))).toEqual([
      "OKBUSDT",
      "BTCUSDT",
    ]);
    expect(q(".ht-empty__title")).toBeNull();
  });

  it("an empty grid says so", () => {
    localStorage.setItem("ht.grid.symbols", "[]");
    mount();
    expect(q(".ht-empty__title")?.textContent).toBe("No charts");
  });
});
