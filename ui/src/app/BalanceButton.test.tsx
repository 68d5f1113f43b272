import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, click, render } from "@halvern/ui/testing";
import { act } from "react";
import { installFakeIpc, type FakeHandlers, type InstalledFakeIpc } from "../shared/ipcFake";
import { setPaperRiskConfig } from "../trading/paper/paperRisk";
import { feedPrice, resetVirtual, vInvoke } from "../trading/paper/virtualAccount";
import { BalanceButton } from "./BalanceButton";
import { setMode } from "../prefs/tradeMode";

let fake: InstalledFakeIpc | null = null;
afterEach(() => {
  cleanup();
  fake?.uninstall();
  fake = null;
});

// The core writes the largest u64 in JSON; the page reads it as the nearest double.
const LARGEST_U64 = JSON.parse("18446744073709551615") as number;

const GATE = {
  tradingBlocked: true,
  blockedReason: "daily loss limit",
  dailyPnlUsd: -60,
  dailyLossLimitUsd: 100,
  realizedLossTodayUsd: 60,
  maxPositionUsd: 5000,
  lockedUntilMs: LARGEST_U64,
};

function mount(handlers: FakeHandlers) {
  fake = installFakeIpc({ get_risk_state: () => GATE, ...handlers });
  return render(<BalanceButton mode="real" />).container;
}

const card = () => document.querySelector(".ht-balance")?.textContent ?? "";

describe("the title bar's balance", () => {
  it("shows the key's balance, follows balanceUpdate, and keeps the dash when no key is stored", async () => {
    const root = mount({ test_api_keys: () => 2500.5 });
    await vi.waitFor(() => expect(root.textContent).toBe("Balance$2,500.50"));
    act(() => fake?.emit("balanceUpdate", { balanceUsd: 2410 }));
    expect(root.textContent).toBe("Balance$2,410.00");
    cleanup();
    fake?.uninstall();
    const none = mount({ test_api_keys: () => Promise.reject("API keys are not set") });
    await vi.waitFor(() =>
      expect(fake?.calls.some((c) => c.command === "test_api_keys")).toBe(true),
    );
    expect(none.textContent).toBe("Balance—");
  });

  it("opens today's card: today's result and its parts, and the gate's limit and lock", async () => {
    const rows: Record<string, unknown[]> = {
      REALIZED_PNL: [{ income: "5" }, { income: "-65" }, { income: "0" }],
      COMMISSION: [{ income: "-1.25", asset: "USDT" }],
      FUNDING_FEE: [{ income: "0.25", asset: "USDT" }],
    };
    const root = mount({
      test_api_keys: () => 2500.5,
      binance_income: (args) => rows[String(args.incomeType)],
    });
    click(root.querySelector("button"));
    await vi.waitFor(() => expect(card()).toContain("Closing fills2 (1 win / 1 loss)"));
    expect(card()).toContain("Today−$61.00");
    expect(card()).toContain("Realized before fees−$60.00");
    expect(card()).toContain("Fees−$1.25");
    expect(card()).toContain("Funding$0.25");
    expect(card()).toContain("Left before lock$40.00 (60%)");
    await vi.waitFor(() => expect(card()).toContain("StatusBlocked — unlock in Risk panel"));
    const income = fake?.calls.filter((c) => c.command === "binance_income") ?? [];
    expect(income.map((c) => c.args.incomeType)).toEqual([
      "REALIZED_PNL",
      "COMMISSION",
      "FUNDING_FEE",
    ]);
    for (const c of income) {
      expect(c.args.symbol).toBeNull();
      expect((c.args.startTime as number) % 86_400_000).toBe(0);
    }
  });

  it("says why the day's figures are missing", async () => {
    const root = mount({
      test_api_keys: () => 1,
      binance_income: () => Promise.reject("API keys are not set"),
    });
    click(root.querySelector("button"));
    await vi.waitFor(() =>
      expect(card()).toContain("Exchange history unavailable: API keys are not set"),
    );
    // No figure is made up from an unreadable history.
    expect(card()).not.toMatch(/Today[−$]/);
  });
});

describe("the title bar's balance in paper mode", () => {
  afterEach(() => {
    setPaperRiskConfig({ dailyLossLimitUsd: 0 });
    resetVirtual();
    setMode("real");
    vi.useRealTimers();
  });

  it("shows the paper equity as it moves, and a card of the day's paper closes and the paper lock", async () => {
    fake = installFakeIpc({});
    // The account announces a quiet price move at most every 250 ms: the test moves the clock.
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-12-15T12:00:00Z"));
    setMode("virtual");
    resetVirtual(1000);
    const root = render(<BalanceButton mode="virtual" />).container;
    expect(root.textContent).toBe("Paper balance$1,000.00");
    act(() => {
      feedPrice("ETHUSDT", 100);
      void vInvoke("place_order", { symbol: "ETHUSDT", side: "BUY", orderType: "MARKET", qty: 2 });
    });
    // Open profit counts: two bought at 100, now 95.
    vi.setSystemTime(new Date("2026-12-15T12:00:01Z"));
    act(() => feedPrice("ETHUSDT", 95));
    await vi.waitFor(() => expect(root.textContent).toBe("Paper balance$990.00"));
    act(() => {
      void vInvoke("flatten", { symbol: "ETHUSDT" });
      setPaperRiskConfig({ dailyLossLimitUsd: 10 });
    });
    click(root.querySelector("button"));
    expect(document.querySelector(".ht-modal, [role=dialog]")?.textContent).toContain(
      "Today — paper account",
    );
    expect(card()).toContain("Closed trades1 (0 win / 1 loss)");
    expect(card()).toContain("Today−$10.00");
    expect(card()).toContain("Daily loss limit$10.00");
    expect(card()).toContain("Left before lock$0.00 (100%)");
    expect(card()).toContain("StatusBlocked until 00:00 UTC");
    expect(fake.calls).toEqual([]);
  });
});
