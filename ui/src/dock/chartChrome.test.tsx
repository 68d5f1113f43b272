import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fire, render } from "@halvern/ui/testing";
import type { InstalledFakeIpc } from "../shared/ipcFake";
import { installDockSession } from "./dockSessionFake";
import { TerminalDock } from "./TerminalDock";

// The chart bodies need the chart library (not in jsdom): these stand-ins show only what the dock
// hands them, which is what is checked here.
vi.mock("../terminal/chart/ChartDockPanel", () => ({
  ChartDockPanel: (p: { chromeVisible?: boolean }) => (
    <div data-testid="chart" data-rails={String(p.chromeVisible)} />
  ),
}));
vi.mock("../terminal/chart/InstanceChartPanel", () => ({
  InstanceChartPanel: (p: { chromeVisible?: boolean; symbol: string }) => (
    <div data-testid={`chart-${p.symbol}`} data-rails={String(p.chromeVisible)} />
  ),
}));

let fake: InstalledFakeIpc;

const settle = () =>
  act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });

const stack = (id: string, panel: string) => ({
  type: "stack",
  id,
  panels: [panel],
  active: panel,
});

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem(
    "ht.dockTree.v2",
    JSON.stringify({
      type: "split",
      id: "root",
      orientation: "row",
      sizes: [0.3, 0.35, 0.35],
      children: [stack("s1", "ladder"), stack("s2", "chart"), stack("s3", "chart:ETHUSDT:inst1")],
    }),
  );
  fake = installDockSession();
});
afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.restoreAllMocks();
});

describe("the dock's focus and the charts' rails", () => {
  it("shows every chart's rails until a panel is pressed, then only the pressed chart's", async () => {
    const { container } = render(<TerminalDock />);
    await settle();
    const rails = (testId: string) =>
      container.querySelector<HTMLElement>(`[data-testid="${testId}"]`)?.dataset.rails;
    const base = () => rails("chart");
    const eth = () => rails("chart-ETHUSDT");
    const press = (id: string) => {
      const panel = container.querySelector(`[data-panel-id="${id}"]`);
      if (panel === null) throw new Error(`no panel ${id}`);
      fire(panel, new PointerEvent("pointerdown", { bubbles: true, pointerId: 1, button: 0 }));
    };
    expect([base(), eth()]).toEqual(["true", "true"]);
    const steps: [string, string[]][] = [
      ["chart:ETHUSDT:inst1", ["false", "true"]],
      ["chart", ["true", "false"]],
      // A pressed panel that is no chart leaves every chart without its rails.
      ["ladder", ["false", "false"]],
    ];
    for (const [id, rails] of steps) {
      act(() => press(id));
      expect([id, base(), eth()]).toEqual([id, ...rails]);
    }
  });
});
