// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { getLayoutSettings, setScenario } from "./layoutSettings";
import { buildMenu, MENU_DRAG_PANEL, type MenuHandlers, type MenuItem } from "./menuModel";

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
  setScenario("custom");
});

function handlers(over: Partial<MenuHandlers> = {}): MenuHandlers {
  return {
    openSettings: () => {},
    askLayoutName: () => Promise.resolve(null),
    saveLayout: () => {},
    ...over,
  };
}

const find = (items: readonly MenuItem[], label: string): MenuItem => {
  const hit = items.find((i) => i.label.trim() === label);
  if (!hit) throw new Error(`no item ${label} in ${items.map((i) => i.label).join(", ")}`);
  return hit;
};

describe("the menus", () => {
  it("jump to settings sections, the last to the default", () => {
    const opened: (string | undefined)[] = [];
    const items = buildMenu("settings", handlers({ openSettings: (s) => opened.push(s) }));
    items.forEach((i) => i.onClick?.());
    expect(opened).toEqual([
      "appearance",
      "topbar",
      "chart",
      "orderbook",
      "markers",
      "trading",
      "hotkeys",
      "alerts",
      "system",
      undefined,
    ]);
    expect(items.at(-1)?.separatorBefore).toBe(true);
  });

  it("offers the ten base panels and the full window as drag sources, never as actions", () => {
    const seen: unknown[] = [];
    const on = (e: Event) => seen.push((e as CustomEvent).detail);
    window.addEventListener(MENU_DRAG_PANEL, on);
    const add = find(buildMenu("windows", handlers()), "Add panel").children ?? [];
    window.removeEventListener(MENU_DRAG_PANEL, on);
    expect(add).toHaveLength(11);
    expect(add.every((i) => i.onDragStart && !i.onClick)).toBe(true);
    window.addEventListener(MENU_DRAG_PANEL, on);
    find(add, "Chart").onDragStart?.(40, 12);
    window.removeEventListener(MENU_DRAG_PANEL, on);
    expect(seen).toEqual([{ panelId: "chart", clientX: 40, clientY: 12 }]);
  });

  it("marks the active scenario and applies a picked one", () => {
    setScenario("focus");
    const template = find(buildMenu("windows", handlers()), "Template").children ?? [];
    const labels = template.map((i) => i.label);
    expect(labels).toContain("✓ Focus — this window");
    expect(labels).toContain("   Custom — this window");
    expect(labels.filter((l) => l.endsWith("new window"))).toHaveLength(2);
    find(template, "Quad · ladders on top — this window").onClick?.();
    expect(getLayoutSettings().scenario).toBe("quad-ladder-top");
  });

  it("greys Saved layouts while none is stored, and saves only a name that is not blank", async () => {
    const saved: string[] = [];
    let answer: string | null = "   ";
    const h = handlers({
      askLayoutName: () => Promise.resolve(answer),
      saveLayout: (n) => saved.push(n),
    });
    const template = find(buildMenu("windows", h), "Template").children ?? [];
    expect(find(template, "Saved layouts").disabled).toBe(true);
    const save = find(template, "Save current arrangement…");
    save.onClick?.();
    await Promise.resolve();
    answer = "  Scalping · BTC ";
    save.onClick?.();
    await vi.waitFor(() => expect(saved).toEqual(["Scalping · BTC"]));
  });
});
