import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, StrictMode } from "react";
import { cleanup, render } from "@halvern/ui/testing";
import { installFakeIpc, type InstalledFakeIpc } from "../../shared/ipcFake";
import { useSymbolTrading } from "./useSymbolTrading";

let fake: InstalledFakeIpc;

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeIpc({
    subscribe_symbol: () => null,
    unsubscribe_symbol: () => null,
    set_cluster_bin_size: () => null,
    fetch_klines_cached: () => [],
    load_api_keys: () => false,
    get_leverage: () => 20,
    set_margin_type: () => null,
  });
});
afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.useRealTimers();
});

function Panel({ symbol }: { symbol: string }) {
  const { state } = useSymbolTrading(symbol);
  return <output>{`${state.symbol} ${state.leverage ?? "-"}`}</output>;
}

const feedCalls = () =>
  fake.calls.filter((c) => c.command === "subscribe_symbol" || c.command === "unsubscribe_symbol");

describe("useSymbolTrading", () => {
  it("survives the development double mount with one subscription and follows the symbol", async () => {
    const { container, rerender, unmount } = render(
      <StrictMode>
        <Panel symbol="BTCUSDT" />
      </StrictMode>,
    );
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(feedCalls()).toEqual([
      { command: "subscribe_symbol", args: { symbol: "BTCUSDT", venue: "binance" } },
    ]);
    expect(container.querySelector("output")?.textContent).toBe("BTCUSDT 20");

    rerender(
      <StrictMode>
        <Panel symbol="ETHUSDT" />
      </StrictMode>,
    );
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(feedCalls().slice(1)).toEqual([
      { command: "subscribe_symbol", args: { symbol: "ETHUSDT", venue: "binance" } },
      { command: "unsubscribe_symbol", args: { symbol: "BTCUSDT", venue: "binance" } },
    ]);

    unmount();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(feedCalls().slice(3)).toEqual([
      { command: "unsubscribe_symbol", args: { symbol: "ETHUSDT", venue: "binance" } },
    ]);
  });
});
