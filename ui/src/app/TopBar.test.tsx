import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { cleanup, render } from "@halvern/ui/testing";
import { installFakeIpc, type InstalledFakeIpc } from "../shared/ipcFake";
import { setPaperRiskConfig } from "../trading/paper/paperRisk";
import { feedPrice, resetVirtual, vInvoke } from "../trading/paper/virtualAccount";
import { TopBar } from "./TopBar";
import { setMode } from "./tradeMode";

let fake: InstalledFakeIpc | null = null;
afterEach(() => {
  cleanup();
  fake?.uninstall();
  fake = null;
  setPaperRiskConfig({ tiltLossStreak: 0 });
  resetVirtual();
  setMode("real");
  vi.useRealTimers();
});

function mount() {
  fake = installFakeIpc({
    get_risk_state: () => ({ dailyPnlUsd: 0, tradingBlocked: true, blockedReason: "real lock" }),
  });
  return render(
    <TopBar
      uPnl={null}
      nickname="trader"
      openAccount={() => {}}
      openSettings={() => {}}
      windowButtons={null}
    />,
  ).container;
}

const badge = (root: HTMLElement) => root.querySelector<HTMLElement>(".ht-topbar__risk");
const equity = (root: HTMLElement) =>
  root.querySelector("[data-testid=paper-equity]")?.textContent ?? null;

// One losing round trip on paper: bought 1 at 100, stopped out at 99.
async function paperLoss(): Promise<void> {
  feedPrice("BTCUSDT", 100);
  await vInvoke("place_order", { symbol: "BTCUSDT", side: "BUY", orderType: "MARKET", qty: 1 });
  await vInvoke("modify_sl", { symbol: "BTCUSDT", newSlPrice: 99 });
  feedPrice("BTCUSDT", 98);
}

describe("the title row in paper mode", () => {
  it("shows the paper equity and the paper lock, not the real gate, and follows both", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-12-15T12:00:00Z"));
    setMode("virtual");
    const root = mount();
    await vi.waitFor(() =>
      expect(fake?.calls.some((c) => c.command === "get_risk_state")).toBe(true),
    );
    expect(equity(root)).toBe("Equity $10.0k");
    expect(badge(root)?.textContent).toBe("Paper risk OK");
    expect(badge(root)?.dataset.tip).toBe("Paper account daily-loss lock");

    await act(async () => {
      setPaperRiskConfig({ tiltLossStreak: 2 });
      await paperLoss();
      await paperLoss();
    });
    expect(equity(root)).toBe("Equity $10.0k");
    expect(badge(root)?.textContent).toBe("Paper loss limit");
    expect(badge(root)?.dataset.tip).toBe("2 paper losses in a row — entries blocked 30 min more");
    expect(badge(root)?.dataset.blocked).toBe("true");

    act(() => setMode("real"));
    expect(equity(root)).toBeNull();
    await vi.waitFor(() => expect(badge(root)?.textContent).toBe("real lock"));
  });
});
