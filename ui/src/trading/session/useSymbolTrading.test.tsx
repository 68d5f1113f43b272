import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, StrictMode, useSyncExternalStore } from "react";
import { cleanup, render } from "@halvern/ui/testing";
import { installFakeIpc, type InstalledFakeIpc } from "../../shared/ipcFake";
import type { SymbolTradingSession } from "./symbolSession";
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

function Readout({ session }: { session: SymbolTradingSession }) {
  const state = useSyncExternalStore(session.subscribe, session.getState);
  return <output>{`${state.symbol} ${state.leverage ?? "-"}`}</output>;
}

function Panel({ symbol, onRender }: { symbol: string; onRender?: () => void }) {
  onRender?.();
  const { session } = useSymbolTrading(symbol);
  return <Readout session={session} />;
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

  it("redraws what reads the session's state, not the host holding the session", async () => {
    const onRender = vi.fn();
    const { container } = render(<Panel symbol="SOLUSDT" onRender={onRender} />);
    const rendersAtMount = onRender.mock.calls.length;
    expect(container.querySelector("output")?.textContent).toBe("SOLUSDT -");
    // The venue's leverage arrives and is published.
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(container.querySelector("output")?.textContent).toBe("SOLUSDT 20");
    expect(onRender).toHaveBeenCalledTimes(rendersAtMount);
  });
});
