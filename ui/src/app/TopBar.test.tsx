import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { cleanup, render } from "@halvern/ui/testing";
import { installFakeIpc, type InstalledFakeIpc } from "../shared/ipcFake";
import { setPaperRiskConfig } from "../trading/paper/paperRisk";
import { getRiskLock } from "../trading/riskLock";
import { feedPrice, resetVirtual, vInvoke } from "../trading/paper/virtualAccount";
import { TopBar } from "./TopBar";
import { setMode } from "../prefs/tradeMode";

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

// The day the issue was seen on: the gate counted −0.94 of losses; the venue booked 0.55 won,
// 0.94 lost and 0.07 of fees.
const INCOME: Record<string, unknown[]> = {
  REALIZED_PNL: [{ income: "0.55" }, { income: "-0.94" }],
  COMMISSION: [{ income: "-0.07", asset: "USDT" }],
  FUNDING_FEE: [],
};

function mount() {
  fake = installFakeIpc({
    get_risk_state: () => ({
      dailyPnlUsd: -0.94,
      realizedLossTodayUsd: 0.94,
      tradingBlocked: true,
      blockedReason: "real lock",
    }),
    test_api_keys: () => 1000,
    binance_income: (args) => INCOME[String(args.incomeType)] ?? [],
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

const today = (root: HTMLElement) =>
  root.querySelector("[data-testid=day-result]")?.textContent ?? null;
const paperTag = (root: HTMLElement) => root.querySelector(".ht-topbar__paper-tag")?.textContent;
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

describe("today's result in the title row", () => {
  it("is the figure the balance card shows, net of fees, under the same label", async () => {
    const root = mount();
    await vi.waitFor(() => expect(today(root)).toBe("Today −0.46"));
    expect(paperTag(root)).toBeUndefined();
    const balance = root.querySelector<HTMLButtonElement>(".ht-balance__btn");
    act(() => balance?.click());
    await vi.waitFor(() =>
      expect(document.querySelector(".ht-balance")?.textContent).toContain("Today−$0.46"),
    );
  });
});

describe("the title row in paper mode", () => {
  it("shows the paper equity and the paper lock, not the real gate, and follows both", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-12-15T12:00:00Z"));
    setMode("virtual");
    const root = mount();
    // The window's copy of the real gate reads "real lock", which paper mode must not show.
    await vi.waitFor(() =>
      expect(
        fake?.calls.some((c) => c.command === "get_risk_state") || getRiskLock().tradingBlocked,
      ).toBe(true),
    );
    expect(equity(root)).toBe("Equity $10.0k");
    expect(paperTag(root)).toBe("PAPER");
    // The paper day, not the real account's −0.46.
    expect(today(root)).toBe("Today 0.00");
    expect(badge(root)?.textContent).toBe("Paper risk OK");
    expect(badge(root)?.dataset.tip).toBe("Paper account daily-loss lock");

    await act(async () => {
      setPaperRiskConfig({ tiltLossStreak: 2 });
      await paperLoss();
      await paperLoss();
    });
    expect(equity(root)).toBe("Equity $10.0k");
    expect(today(root)).toBe("Today −2.00");
    expect(badge(root)?.textContent).toBe("Paper loss limit");
    expect(badge(root)?.dataset.tip).toBe("2 paper losses in a row — entries blocked 30 min more");
    expect(badge(root)?.dataset.blocked).toBe("true");

    act(() => setMode("real"));
    expect(equity(root)).toBeNull();
    expect(paperTag(root)).toBeUndefined();
    await vi.waitFor(() => expect(today(root)).toBe("Today −0.46"));
    await vi.waitFor(() => expect(badge(root)?.textContent).toBe("real lock"));
  });
});
