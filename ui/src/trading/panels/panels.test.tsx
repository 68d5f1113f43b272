import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { cleanup, click, render, typeInto } from "@halvern/ui/testing";
import { setMode } from "../../prefs/tradeMode";
import { setPanelSettings } from "../../prefs/panelSettings";
import type { RealOrder, TrackedPosition } from "../stores/openOrdersModel";
import type { LivePosition } from "../stores/orderStore";
import { OpenOrdersPanel } from "./OpenOrdersPanel";
import { PositionsPanel } from "./PositionsPanel";

// The window's stores, scripted: the panels read lists and call actions, nothing more.
const fake = vi.hoisted(() => ({
  positions: [] as TrackedPosition[],
  live: [] as LivePosition[],
  orders: [] as RealOrder[],
  calls: [] as string[],
}));

vi.mock("../stores/orderStore", () => {
  const act = (name: string) =>
    vi.fn((...args: unknown[]) => {
      fake.calls.push(`${name} ${args.join(" ")}`);
      return Promise.resolve();
    });
  return {
    startOrderStore: () => undefined,
    subscribeOrderStore: () => () => undefined,
    allPositions: () => fake.positions,
    livePositions: () => fake.live,
    allOrders: () => [],
    cancelOrder: act("cancelOrder"),
    cancelAllFor: act("cancelAllFor"),
    flattenSymbol: act("flattenSymbol"),
    closeFraction: act("closeFraction"),
  };
});
vi.mock("../stores/realOrderStore", () => ({
  startRealOrderStore: () => undefined,
  subscribeRealOrders: () => () => undefined,
  realOrders: () => fake.orders,
}));
vi.mock("../../shared/tickers", () => ({
  fetchTickers24h: () => Promise.reject(new Error("offline")),
}));

const position = (over: Partial<TrackedPosition> = {}): TrackedPosition => ({
  symbol: "BTCUSDT",
  size: 2,
  entry: 100,
  unrealizedPnl: 10,
  liqPrice: 84,
  sl: null,
  tp: null,
  ...over,
});

const order = (over: Partial<RealOrder> = {}): RealOrder => ({
  orderId: "o1",
  symbol: "ETHUSDT",
  type: "LIMIT",
  side: "BUY",
  price: 50,
  qty: 1,
  filledQty: 0,
  status: "NEW",
  createdAt: 0,
  ...over,
});

// Lets an action's settling reach the panel inside act.
const settle = () => act(async () => undefined);

const buttonNamed = (root: HTMLElement, text: string): HTMLButtonElement | undefined =>
  [...root.querySelectorAll("button")].find((b) => b.textContent?.trim() === text);

beforeEach(() => {
  fake.positions = [];
  fake.orders = [];
  fake.calls = [];
  setMode("real");
  setPanelSettings("trade", { confirmFlatten: true });
});
afterEach(() => {
  cleanup();
  localStorage.clear();
});

function openPanel(activePrice: number | null = 105) {
  const focus = vi.fn();
  const r = render(
    <OpenOrdersPanel onFocusSymbol={focus} activeSymbol="BTCUSDT" activePrice={activePrice} />,
  );
  return { ...r, focus };
}

describe("open-orders panel", () => {
  it("says Nothing open without positions or orders, and counts the orders of a coin", () => {
    const empty = openPanel();
    expect(empty.container.textContent).toContain("Nothing open");
    empty.unmount();
    fake.orders = [order(), order({ orderId: "o2", price: 49 })];
    const { container, focus } = openPanel();
    expect(container.querySelector(".ht-oopanel__hd")?.textContent).toContain("2 orders");
    click(container.querySelector(".ht-oopanel__hd"));
    expect(focus).toHaveBeenCalledWith("ETHUSDT", 50);
  });

  it("offers no cancel on a protective row and one on a stop entry", async () => {
    fake.orders = [
      order({ orderId: "x:sl", type: "STOP_MARKET", protective: true }),
      order({ orderId: "hta-1", type: "STOP_MARKET", status: "PENDING", protective: false }),
    ];
    const { container } = openPanel();
    click(container.querySelector(".ht-oopanel__hd"));
    const rows = [...container.querySelectorAll(".ht-oopanel__orders tbody tr")];
    expect(rows.map((r) => r.querySelector('[aria-label="Cancel order"]') !== null)).toEqual([
      false,
      true,
    ]);
    click(rows[1]?.querySelector('[aria-label="Cancel order"]'));
    await settle();
    expect(fake.calls).toEqual(["cancelOrder ETHUSDT hta-1"]);
  });

  it("reads a closing stop or target as the whole position, a sized leg by its quantity", () => {
    fake.orders = [
      order({ orderId: "a:tp", type: "TAKE_PROFIT_MARKET", qty: 0.5, protective: true }),
      order({ orderId: "b:tp", type: "TAKE_PROFIT_MARKET", qty: 0, protective: true }),
      order({ orderId: "c:sl", type: "STOP_MARKET", qty: 0, protective: true }),
    ];
    const { container } = openPanel();
    click(container.querySelector(".ht-oopanel__hd"));
    const sizes = [...container.querySelectorAll(".ht-oopanel__orders tbody tr")].map(
      (r) => r.querySelectorAll("td")[3]?.textContent,
    );
    expect(sizes).toEqual(["0.500", "all", "all"]);
  });

  it("heads a position with size, price and protective levels; a far liquidation is left out", () => {
    fake.positions = [position({ liqPrice: 40, sl: 95 })];
    const { container } = openPanel();
    const head = container.querySelector(".ht-oopanel__hd")?.textContent ?? "";
    expect(head).toContain("LONG");
    expect(head).toContain("@ 100.00");
    expect(head).toContain("· now 105.00");
    expect(head).not.toContain("liq");
    expect(head).toContain("SL 95.00 (-9.52%)");
    expect(head).toContain("TP —");
    expect(head).toContain("+10.00 +5.00%");
  });

  it.each([
    { typed: "100", sent: "closeFraction BTCUSDT 1 0.001" },
    { typed: "1a0", sent: "closeFraction BTCUSDT 0.1 0.001" },
    { typed: "0", sent: null },
    { typed: "150", sent: null },
    { typed: "", sent: null },
  ])("a custom share of $typed sends $sent", async ({ typed, sent }) => {
    fake.positions = [position()];
    const { container } = openPanel();
    click(container.querySelector(".ht-oopanel__hd"));
    typeInto(container.querySelector('input[placeholder="%"]'), typed);
    const close = buttonNamed(container, "Close");
    expect(close?.disabled).toBe(sent === null);
    click(close);
    await settle();
    expect(fake.calls).toEqual(sent === null ? [] : [sent]);
  });

  it("closes all on a plain click when flattening needs no confirmation; cancelling still holds", async () => {
    setPanelSettings("trade", { confirmFlatten: false });
    fake.positions = [position()];
    const { container } = openPanel();
    click(container.querySelector(".ht-oopanel__hd"));
    click(buttonNamed(container, "Cancel orders"));
    expect(fake.calls).toEqual([]);
    click(buttonNamed(container, "Close all"));
    await settle();
    expect(fake.calls).toEqual(["flattenSymbol BTCUSDT"]);
  });

  it("reads a coin's resting stop and take profit from the real orders, ladder or not", () => {
    fake.positions = [position({ symbol: "SOLUSDT" })];
    fake.orders = [
      order({
        symbol: "SOLUSDT",
        orderId: "a:tp",
        type: "TAKE_PROFIT_MARKET",
        price: 130,
        protective: true,
      }),
      order({
        symbol: "SOLUSDT",
        orderId: "b:tp",
        type: "TAKE_PROFIT_MARKET",
        price: 110,
        protective: true,
      }),
      order({
        symbol: "SOLUSDT",
        orderId: "c:sl",
        type: "STOP_MARKET",
        price: 95,
        protective: true,
      }),
      order({
        symbol: "ETHUSDT",
        orderId: "d:sl",
        type: "STOP_MARKET",
        price: 40,
        protective: true,
      }),
    ];
    const { container } = openPanel(null);
    const head = container.querySelector(".ht-oopanel__hd");
    expect(head?.textContent).toContain("SL 95.00");
    expect(head?.textContent).toContain("TP 110.00");
    click(head);
    expect(buttonNamed(container, "Protect")).toBeUndefined();
    const rows = [...container.querySelectorAll(".ht-oopanel__orders tbody tr")];
    expect(rows[0]?.getAttribute("title")).toBe("Show SOLUSDT at 130.00");
  });

  it("opens the coin in the window to protect a position no ladder of it shows", () => {
    fake.positions = [position()];
    const heard = vi.fn();
    const listener = (e: Event) => heard((e as CustomEvent).detail);
    window.addEventListener("ht:protect-position", listener);
    const { container, focus } = openPanel();
    click(container.querySelector(".ht-oopanel__hd"));
    focus.mockClear();
    click(buttonNamed(container, "Protect"));
    window.removeEventListener("ht:protect-position", listener);
    expect(focus).toHaveBeenCalledWith("BTCUSDT", 100);
    expect(heard).not.toHaveBeenCalled();
  });
});

describe("positions panel", () => {
  it("lists positions with the liquidation distance off the implied mark", () => {
    fake.positions = [
      position({ liqPrice: 84 }),
      position({ symbol: "ETHUSDT", size: -1, liqPrice: 0, unrealizedPnl: -3 }),
    ];
    const open = vi.fn();
    const { container } = render(<PositionsPanel onOpenSymbol={open} />);
    expect(container.querySelector(".ht-pospanel__head")?.textContent).toContain("2 OPEN");
    expect(container.querySelector(".ht-pospanel__head")?.textContent).toContain("+7.00");
    const rows = [...container.querySelectorAll("tbody tr")].map((r) =>
      [...r.querySelectorAll("td")].slice(0, 5).map((td) => td.textContent),
    );
    expect(rows).toEqual([
      ["L BTC", "2.000", "100.00", "84.00 (20.0%)", "+10.00"],
      ["S ETH", "1.000", "100.00", "—", "\u22123.00"],
    ]);
    click(container.querySelector("tbody tr td"));
    expect(open).toHaveBeenCalledWith("BTCUSDT");
  });

  it("in paper mode lists the live positions apart, read-only, with their venue", () => {
    fake.positions = [position({ symbol: "SOLUSDT", size: 1, entry: 20, liqPrice: 0 })];
    fake.live = [
      { ...position(), venue: "binance", hasStop: null },
      { ...position({ symbol: "ETHUSDT", size: -1 }), venue: "bybit", hasStop: true },
    ];
    const { container } = render(<PositionsPanel onOpenSymbol={() => undefined} />);
    const live = container.querySelector("[data-testid=live-positions]");
    expect(live?.querySelector(".ht-pospanel__head")?.textContent).toBe(
      "LIVEread-only in paper mode",
    );
    expect(
      [...(live?.querySelectorAll("tbody tr") ?? [])].map((r) => [
        r.querySelector("td")?.textContent,
        r.querySelector("td:last-child")?.textContent,
      ]),
    ).toEqual([
      ["L BTC", "BINANCE"],
      ["S ETH", "BYBIT"],
    ]);
    // Only the paper position can be flattened from here.
    expect(container.querySelectorAll("button").length).toBe(1);
    fake.live = [];
  });

  it("shows the empty state without positions", () => {
    const { container } = render(<PositionsPanel onOpenSymbol={() => undefined} />);
    expect(container.textContent).toContain("No open positions");
  });
});
