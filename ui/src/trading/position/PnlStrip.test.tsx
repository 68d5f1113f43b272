import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { cleanup, render } from "@halvern/ui/testing";
import type { PnlWidgetPos, UiPrefs } from "../../app/uiPrefs";
import { installFakeIpc, type InstalledFakeIpc } from "../../shared/ipcFake";

let fake: InstalledFakeIpc;

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeIpc({
    get_risk_state: () => ({ tradingBlocked: false, blockedReason: null, dailyPnlUsd: -12.5 }),
  });
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.useRealTimers();
  localStorage.clear();
});

/** Both edges of a ladder, as the panel mounts them, in a fresh window: the window's risk lock
 *  starts with the first strip shown. */
async function mountLadderEdges(uPnl: number | null, on: boolean, pos: PnlWidgetPos) {
  vi.resetModules();
  const { setUiPref } = await import("../../app/uiPrefs");
  const { PnlStrip } = await import("./PnlStrip");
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

  it("follows the risk gate's day figure and shows a dash without a position", async () => {
    const { strips, setPref } = await mountLadderEdges(null, true, "ladder-bottom");
    expect(strips()).toEqual([{ edge: "bottom", text: "Day−12.50uPnL—" }]);

    act(() => fake.emit("riskState", { tradingBlocked: false, dailyPnlUsd: 40 }));
    expect(strips()).toEqual([{ edge: "bottom", text: "Day+40.00uPnL—" }]);

    // The widget moved to the title row: the ladder's strip goes.
    setPref("pnlWidgetPos", "titlebar");
    expect(strips()).toEqual([]);
  });

  it("shows the given open profit", async () => {
    const { strips } = await mountLadderEdges(3.456, true, "ladder-top");
    expect(strips()).toEqual([{ edge: "top", text: "Day−12.50uPnL+3.46" }]);
  });
});
