import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { cleanup, render } from "@halvern/ui/testing";
import type { PnlWidgetPos, UiPrefs } from "../../prefs/uiPrefs";
import { installFakeIpc, type InstalledFakeIpc } from "../../shared/ipcFake";

let fake: InstalledFakeIpc;
// The venue's income rows of the day, by type: realized −12, fees −0.50, no funding.
let income: { REALIZED_PNL: unknown[]; COMMISSION: unknown[]; FUNDING_FEE: unknown[] };

beforeEach(() => {
  vi.useFakeTimers();
  income = {
    REALIZED_PNL: [{ income: "-12", asset: "USDT" }],
    COMMISSION: [{ income: "-0.5", asset: "USDT" }],
    FUNDING_FEE: [],
  };
  fake = installFakeIpc({
    // The gate's loss count differs from today's result: the strip must not show it.
    get_risk_state: () => ({ tradingBlocked: false, blockedReason: null, dailyPnlUsd: -40 }),
    binance_income: (args) => income[args.incomeType as keyof typeof income],
  });
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.useRealTimers();
  localStorage.clear();
});

/** Both edges of a ladder, as the panel mounts them, in a fresh window: the window's copy of
 *  today's result starts with the first strip shown. */
async function mountLadderEdges(
  uPnl: number | null,
  on: boolean,
  pos: PnlWidgetPos,
  mode: "real" | "virtual" = "real",
) {
  vi.resetModules();
  const { setUiPref } = await import("../../prefs/uiPrefs");
  const { setMode } = await import("../../prefs/tradeMode");
  const { PnlStrip } = await import("./PnlStrip");
  setMode(mode);
  setUiPref("pnlWidget", on);
  setUiPref("pnlWidgetPos", pos);
  const view = render(
    <>
      <PnlStrip uPnl={uPnl} edge="top" />
      <PnlStrip uPnl={uPnl} edge="bottom" />
    </>,
  );
  await act(() => vi.advanceTimersByTimeAsync(0));
  const strips = () =>
    [...view.container.querySelectorAll(".ht-pnl-strip")].map((s) => ({
      edge: s.getAttribute("data-edge"),
      text: s.textContent,
    }));
  const setPref = <K extends keyof UiPrefs>(key: K, value: UiPrefs[K]) =>
    act(() => setUiPref(key, value));
  return { strips, setPref };
}

describe("PnlStrip", () => {
  it.each<[string, boolean, PnlWidgetPos, string[]]>([
    ["switched off", false, "ladder-top", []],
    ["kept in the title row", true, "titlebar", []],
    ["at the ladder's top", true, "ladder-top", ["top"]],
    ["at the ladder's bottom", true, "ladder-bottom", ["bottom"]],
  ])("shows only on the chosen edge: %s", async (_, on, pos, edges) => {
    const { strips } = await mountLadderEdges(5, on, pos);
    expect(strips().map((s) => s.edge)).toEqual(edges);
  });

  it("follows today's result net of fees, read again after a close, and shows a dash without a position", async () => {
    const { strips, setPref } = await mountLadderEdges(null, true, "ladder-bottom");
    expect(strips()).toEqual([{ edge: "bottom", text: "Today−12.50uPnL—" }]);

    // A winning close: the venue's history, read again once its rows are in, moves the figure.
    income.REALIZED_PNL.push({ income: "52.5", asset: "USDT" });
    act(() => fake.emit("tradeClosed", { symbol: "BTCUSDT", rp: 52.5 }));
    await act(() => vi.advanceTimersByTimeAsync(2_000));
    expect(strips()).toEqual([{ edge: "bottom", text: "Today+40.00uPnL—" }]);

    // The widget moved to the title row: the ladder's strip goes.
    setPref("pnlWidgetPos", "titlebar");
    expect(strips()).toEqual([]);
  });

  it("shows the given open profit", async () => {
    const { strips } = await mountLadderEdges(3.456, true, "ladder-top");
    expect(strips()).toEqual([{ edge: "top", text: "Today−12.50uPnL+3.46" }]);
  });

  it("in paper mode shows the paper account's day, marked, and reads nothing of the real one", async () => {
    const { strips } = await mountLadderEdges(1.5, true, "ladder-top", "virtual");
    expect(strips()).toEqual([{ edge: "top", text: "PAPERToday0.00uPnL+1.50" }]);
    expect(fake.calls.some((c) => c.command === "binance_income")).toBe(false);
  });
});
