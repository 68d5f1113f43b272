import { act } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fire, render } from "@halvern/ui/testing";
import { APPLY_LAYOUT } from "../terminal/layout/menuModel";
import { SETTINGS_CLOSE_EVENT } from "../settings/window/SettingsWindow";
import { installFakeIpc, type InstalledFakeIpc } from "../shared/ipcFake";
import { allPanels, type DockNode } from "../terminal/layout/tree";
import { DockWindowChrome } from "./DockWindowChrome";

let fake: InstalledFakeIpc;
// The settings window comes in a chunk of its own; loaded here, it shows within the test's time.
beforeAll(() => import("../settings/window/SettingsOverlay"), 60000);

beforeEach(() => {
  localStorage.clear();
  fake = installFakeIpc({});
});
afterEach(() => {
  cleanup();
  fake.uninstall();
});

function button(container: HTMLElement, text: string): HTMLElement {
  const found = [...container.querySelectorAll("button")].find((b) =>
    b.textContent?.includes(text),
  );
  if (!found) throw new Error(`no button "${text}"`);
  return found;
}

describe("a dock window's chrome", () => {
  it.each([
    ["a template window", "quad-ladder-top", true],
    ["a window seeded with a panel", null, false],
    ["a template of one slot", "focus", false],
  ] as const)("%s offers clear coins: %s", (_w, template, offered) => {
    const trees: DockNode[] = [];
    const take = (e: Event) => trees.push((e as CustomEvent<DockNode>).detail);
    window.addEventListener(APPLY_LAYOUT, take);
    const { container } = render(
      <DockWindowChrome template={template} applyLocalLayout={vi.fn()} />,
    );
    expect(container.querySelector(".ht-menubar")).not.toBeNull();
    const clear = container.querySelector(".ht-clearcoins") as HTMLElement | null;
    expect(clear !== null).toBe(offered);
    if (clear) {
      expect(clear.textContent).toBe("⟲ clear coins");
      expect(clear.title).toBe("Reset every slot to an empty coin picker");
      fire(clear, new MouseEvent("click", { bubbles: true }));
      fire(clear, new MouseEvent("click", { bubbles: true }));
      expect(trees).toHaveLength(2);
      // Every slot an empty picker, with ids new to each press.
      const [a, b] = trees.map((t) => allPanels(t));
      expect(a).toHaveLength(8);
      expect(a?.every((p) => /^(ladder|chart)::/.test(p))).toBe(true);
      expect(a?.some((p) => b?.includes(p))).toBe(false);
    }
    window.removeEventListener(APPLY_LAYOUT, take);
  });

  it("hands the scenario items to the window and opens settings in its own overlay", async () => {
    const applyLocalLayout = vi.fn();
    const { container } = render(
      <DockWindowChrome template={null} applyLocalLayout={applyLocalLayout} />,
    );
    act(() => fire(button(container, "Windows"), new MouseEvent("click", { bubbles: true })));
    act(() => fire(button(container, "Template"), new MouseEvent("click", { bubbles: true })));
    act(() =>
      fire(
        button(container, "Quad · charts on top — this window"),
        new MouseEvent("click", { bubbles: true }),
      ),
    );
    expect(applyLocalLayout).toHaveBeenCalledWith("quad-chart-top");

    act(() => fire(button(container, "Settings"), new MouseEvent("click", { bubbles: true })));
    act(() => fire(button(container, "Chart"), new MouseEvent("click", { bubbles: true })));
    await vi.waitFor(async () => {
      await act(async () => {});
      const box = container.querySelector(".ht-settings-box--compact");
      expect(box?.getAttribute("data-section")).toBe("chart");
    });
    act(() => {
      window.dispatchEvent(new Event(SETTINGS_CLOSE_EVENT));
    });
    expect(container.querySelector(".ht-settings-box")).toBeNull();
  });
});
