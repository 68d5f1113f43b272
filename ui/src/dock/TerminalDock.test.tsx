import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, render } from "@halvern/ui/testing";
import type { InstalledFakeIpc } from "../shared/ipcFake";
import { ACTION_META, DEFAULT_BINDINGS, saveBindings } from "../prefs/hotkeys";
import { installDockSession } from "./dockSessionFake";
import { followDeepLinks } from "../app/App";
import { currentWindowLabel } from "../services/notifications";
import { setScenario } from "../terminal/layout/layoutSettings";
import { BASE_PANEL_IDS, allPanels, type DockNode } from "../terminal/layout/tree";
import { TerminalDock, type TerminalHandle } from "./TerminalDock";

let fake: InstalledFakeIpc;

const settle = () =>
  act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });

beforeEach(() => {
  localStorage.clear();
  fake = installDockSession();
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

describe("a link naming a coin, an interval and a scenario", () => {
  it("lays the coin out in the scenario's first column and brings its chart forward", async () => {
    const stack = (id: string, panel: string) => ({
      type: "stack",
      id,
      panels: [panel],
      active: panel,
    });
    localStorage.setItem(
      "ht.dockTree.v2",
      JSON.stringify({
        type: "split",
        id: "root",
        orientation: "row",
        sizes: [0.5, 0.5],
        children: [stack("ml", "ladder"), stack("mc", "chart")],
      }),
    );
    const { container } = render(<TerminalDock />);
    await settle();
    try {
      act(() => followDeepLinks(["halvern://symbol/ETHUSDT?tf=5m&layout=quad-chart-top"]));
      await settle();
      // Each column a chart above its ladder: the linked coin's first, then the coin open before.
      const shown = [...container.querySelectorAll<HTMLElement>("[data-panel-id]")].map((e) =>
        (e.dataset.panelId as string).replace(/:[^:]+$/, ""),
      );
      expect(shown.sort()).toEqual([
        "chart:BTCUSDT",
        "chart:ETHUSDT",
        "ladder:BTCUSDT",
        "ladder:ETHUSDT",
      ]);
      // The link's chart is the coin's column's: nothing is left to place.
      expect(container.textContent).not.toContain("hover a zone");
      const stored = JSON.parse(localStorage.getItem("ht.dockTree.v2") ?? "null") as DockNode;
      const columns = stored.type === "split" ? stored.children : [];
      expect(columns.map((c) => allPanels(c).map((p) => p.replace(/:[^:]+$/, "")))).toEqual([
        ["chart:ETHUSDT", "ladder:ETHUSDT"],
        ["chart:BTCUSDT", "ladder:BTCUSDT"],
      ]);
    } finally {
      setScenario("custom");
    }
  });
});

describe("a second panel of a kind", () => {
  // The chart library reads the display's pixel ratio through matchMedia; jsdom has none.
  beforeEach(() => {
    window.matchMedia ??= ((query: string) => ({
      matches: false,
      media: query,
      addEventListener: () => {},
      removeEventListener: () => {},
    })) as unknown as typeof window.matchMedia;
  });
  const stack = (id: string, panel: string) => ({
    type: "stack",
    id,
    panels: [panel],
    active: panel,
  });

  it.each(BASE_PANEL_IDS.map((kind) => [kind]))(
    "%s opens beside its base panel as that panel does",
    async (kind) => {
      const second = `${kind}:BTCUSDT:inst5`;
      localStorage.setItem(
        "ht.dockTree.v2",
        JSON.stringify({
          type: "split",
          id: "root",
          orientation: "row",
          sizes: [0.5, 0.5],
          children: [stack("a", kind), stack("b", second)],
        }),
      );
      const { container } = render(<TerminalDock />);
      await settle();
      const panel = (id: string) => container.querySelector<HTMLElement>(`[data-panel-id="${id}"]`);
      expect(panel(kind)).not.toBeNull();
      expect(panel(second)?.textContent ?? "").not.toMatch(/not available|crashed|broke/);
      expect(panel(kind)?.textContent ?? "").not.toMatch(/crashed|broke/);
    },
  );

  it("a second tape keeps its own pinned coin", async () => {
    localStorage.setItem(`ht.tape.symbol.${currentWindowLabel()}`, "ETHUSDT");
    localStorage.setItem(
      "ht.dockTree.v2",
      JSON.stringify({
        type: "split",
        id: "root",
        orientation: "row",
        sizes: [0.5, 0.5],
        children: [stack("a", "tape"), stack("b", "tape:BTCUSDT:inst5")],
      }),
    );
    const { container } = render(<TerminalDock />);
    await settle();
    const shown = (id: string) =>
      container.querySelector<HTMLElement>(`[data-panel-id="${id}"] .ht-tape-panel`)?.dataset
        .symbol;
    expect(shown("tape")).toBe("ETHUSDT");
    expect(shown("tape:BTCUSDT:inst5")).toBe("BTCUSDT");
  });
});

describe("the hotkey map held on ?", () => {
  it("shows a key rebound while the dock is open", async () => {
    render(<TerminalDock />);
    await settle();
    act(() => saveBindings({ ...DEFAULT_BINDINGS, market: { keys: ["j"], mouseButton: null } }));
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "?" }));
    });
    const rows = [...document.querySelectorAll(".ht-hotkeys__row")].map((r) => r.textContent);
    expect(rows).toContain(`J${ACTION_META.market.label}`);
    expect(rows).not.toContain(`M${ACTION_META.market.label}`);
  });
});
