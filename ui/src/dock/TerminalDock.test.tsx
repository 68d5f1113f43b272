import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, render } from "@halvern/ui/testing";
import { installFakeIpc, type InstalledFakeIpc } from "../shared/ipcFake";
import { TerminalDock, type TerminalHandle } from "./TerminalDock";

let fake: InstalledFakeIpc;

const settle = () =>
  act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("ht.lastSymbol", "BTCUSDT");
  localStorage.setItem("ht.symbolTabs", '["BTCUSDT"]');
  fake = installFakeIpc({
    subscribe_symbol: () => null,
    unsubscribe_symbol: () => null,
    load_api_keys: () => true,
    watch_position: () => null,
    get_leverage: () => 20,
    set_margin_type: () => null,
    exchange_links: () => [],
  });
  vi.spyOn(globalThis, "fetch").mockRejectedValue(new Error("offline"));
});
afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.restoreAllMocks();
});

describe("the dock's trading session", () => {
  it("subscribes the active coin once and reports its position's profit to the title row", async () => {
    const handles: TerminalHandle[] = [];
    render(<TerminalDock onTradeState={(h) => handles.push(h)} />);
    await settle();
    // The dock's session: one subscription of the active coin, whatever the panels open.
    expect(fake.calls.filter((c) => c.command === "subscribe_symbol")).toEqual([
      { command: "subscribe_symbol", args: { symbol: "BTCUSDT", venue: "binance" } },
    ]);
    expect(handles.at(-1)).toMatchObject({ symbol: "BTCUSDT", uPnl: null });
    act(() =>
      fake.emit("positionUpdate", { symbol: "BTCUSDT", size: 2, entry: 100, unrealizedPnl: 12.5 }),
    );
    expect(handles.at(-1)?.uPnl).toBe(12.5);
    act(() =>
      fake.emit("positionUpdate", { symbol: "ETHUSDT", size: 1, entry: 10, unrealizedPnl: 3 }),
    );
    expect(handles.at(-1)?.uPnl).toBe(12.5);
  });
});
