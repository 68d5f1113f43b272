import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, render } from "@halvern/ui/testing";
import { DEFAULT_UI_PREFS, getUiPrefs, setUiPref, type UiPrefs } from "../../prefs/uiPrefs";
import { getChartSettings } from "../../prefs/chartSettings";
import {
  DEFAULT_BINDINGS,
  getBindings,
  saveBindings,
  subscribeBindings,
} from "../../prefs/hotkeys";
import { DEFAULT_GESTURES, getMouseGestures, setMouseGestures } from "../../prefs/mouseGestures";
import { getPanelDefaults, getPanelSettings, setPanelSettings } from "../../prefs/panelSettings";
import {
  isChanged,
  searchSettings,
  sectionDirtyCount,
  sectionSettings,
  type SettingDef,
} from "../../prefs/settingsRegistry";
import { DISPLAY_SETTINGS } from "./display";
import { conflictLines, KEYS_AND_MOUSE_SETTINGS } from "./keysAndMouse";
import { ORDERBOOK_SETTINGS } from "./orderbook";

const ALL = [...DISPLAY_SETTINGS, ...ORDERBOOK_SETTINGS, ...KEYS_AND_MOUSE_SETTINGS];
const def = (id: string): SettingDef => {
  const d = ALL.find((x) => x.id === id);
  if (!d) throw new Error(`no row ${id}`);
  return d;
};

beforeEach(() => {
  localStorage.clear();
  // The stores keep their values in memory beside local storage.
  setPanelSettings("ladder", getPanelDefaults("ladder"));
  for (const [k, v] of Object.entries(DEFAULT_UI_PREFS)) setUiPref(k as keyof UiPrefs, v as never);
  setMouseGestures({ ...DEFAULT_GESTURES });
  saveBindings({ ...DEFAULT_BINDINGS });
});
afterEach(cleanup);

describe("order-book rows over the ladder settings", () => {
  it.each([
    ["above the range", "ob.imbalanceRatio", 12, "imbalanceRatio", 10],
    ["below the range", "ob.imbalanceRatio", 1, "imbalanceRatio", 1.5],
    ["a numeric choice as its number", "ob.clusterTf", "300", "clusterTfSeconds", 300],
    ["a rule choice", "ob.ruleEveryRows", "5", "ruleEveryRows", 5],
  ] as const)("stores %s", (_n, id, value, field, stored) => {
    def(id).set(value);
    expect(getPanelSettings("ladder")[field]).toBe(stored);
  });

  it("marks the cell timeframe changed at 5m and not at its default of 1m", () => {
    const tf = def("ob.clusterTf");
    expect(tf.get()).toBe("60");
    expect(isChanged(tf)).toBe(false);
    expect(sectionDirtyCount("orderbook", ORDERBOOK_SETTINGS)).toBe(0);
    tf.set("300");
    expect(tf.get()).toBe("300");
    expect(isChanged(tf)).toBe(true);
    expect(sectionDirtyCount("orderbook", ORDERBOOK_SETTINGS)).toBe(1);
    tf.reset?.();
    expect(getPanelSettings("ladder").clusterTfSeconds).toBe(60);
  });

  it("hides the field, iceberg and spoof rows while DOM stats are off", () => {
    const shown = () => sectionSettings("orderbook", ORDERBOOK_SETTINGS).map((d) => d.id);
    const domRows = (ids: string[]) =>
      ids.filter((id) => /^ob\.(dom\.|iceberg|spoof|domImbalance)/.test(id));
    expect(domRows(shown())).toEqual([]);
    setPanelSettings("ladder", { showDomStrip: true });
    expect(domRows(shown())).toHaveLength(12 + 1 + 2 + 4);
    // A field switched off takes its own settings with it.
    def("ob.dom.spoof").set(false);
    expect(getPanelSettings("ladder").domFields.spoof).toBe(false);
    expect(domRows(shown()).filter((id) => id.startsWith("ob.spoof"))).toEqual([]);
    expect(isChanged(def("ob.dom.spoof"))).toBe(true);
    def("ob.dom.spoof").reset?.();
    expect(getPanelSettings("ladder").domFields).toEqual(getPanelDefaults("ladder").domFields);
  });
});

describe("interface-preference rows", () => {
  it("hides the clock zone, in the section and in search, while the clock is off", () => {
    const ids = () => sectionSettings("topbar", DISPLAY_SETTINGS).map((d) => d.id);
    expect(ids()).not.toContain("appearance.clockTz");
    expect(searchSettings("timezone", DISPLAY_SETTINGS)).toEqual([]);
    setUiPref("clock", true);
    expect(ids()).toContain("appearance.clockTz");
    expect(searchSettings("timezone", DISPLAY_SETTINGS).map((d) => d.id)).toEqual([
      "appearance.clockTz",
    ]);
  });

  it.each([
    ["the trailing style the ladder draws", "markers.trailStyle", "arrow", "trailStyle", "arrow"],
    ["the text size from its dropdown", "appearance.textScale", "115", "textScale", 115],
    ["the tint within its range", "markers.tint", 95, "pnlTint", 90],
    ["the toast time within its range", "appearance.toastSeconds", 0, "toastSeconds", 1],
  ] as const)("writes %s", (_n, id, value, field, stored) => {
    const row = def(id);
    expect(isChanged(row)).toBe(false);
    row.set(value);
    expect(getUiPrefs()[field]).toBe(stored);
    expect(isChanged(row)).toBe(true);
    row.reset?.();
    expect(isChanged(row)).toBe(false);
  });
});

describe("chart rows", () => {
  it.each([
    ["chart.style", "line", "chartStyle", "candles"],
    ["chart.drawingsCurrentTfOnly", true, "drawingsCurrentTfOnly", false],
    ["chart.magnetMode", "bodies", "magnetMode", "ohlc"],
    ["chart.drawColor", "#ff4d4d", "drawColor", "#2CF5A7"],
  ] as const)("%s writes the shared chart settings and resets", (id, value, field, initial) => {
    const row = def(id);
    expect(isChanged(row)).toBe(false);
    row.set(value);
    expect(getChartSettings()[field]).toBe(value);
    // Shared keys reach every chart window.
    expect(getChartSettings("some|chart")[field]).toBe(value);
    expect(isChanged(row)).toBe(true);
    row.reset?.();
    expect(getChartSettings()[field]).toBe(initial);
  });

  it("the placement pane moves one control, a whole section, and marks the row changed", () => {
    const row = def("chart.toolRail");
    const { container } = render(<>{row.render?.()}</>);
    const rowOf = (id: string) => container.querySelector(`.ht-toolplace__row[data-tool="${id}"]`)!;
    const press = (el: Element | null | undefined) => act(() => (el as HTMLElement).click());
    // Hiding a control strikes it through and drops its place chips.
    press(rowOf("line").querySelector(".ht-toolplace__name"));
    expect(getChartSettings().toolbar.line).toBe("off");
    expect(rowOf("line").querySelectorAll("button")).toHaveLength(1);
    expect(isChanged(row)).toBe(true);
    press(rowOf("line").querySelector(".ht-toolplace__name"));
    press(rowOf("line").querySelector('[aria-label="Trendline: top"]'));
    expect(getChartSettings().toolbar.line).toBe("top");
    // The timeframes tab, all of it hidden at once; every other control keeps its place.
    press(
      [...container.querySelectorAll(".ht-seg button")].find((b) => b.textContent === "Timeframes"),
    );
    press([...container.querySelectorAll("button")].find((b) => b.textContent === "all off"));
    const toolbar = getChartSettings().toolbar;
    expect(
      Object.entries(toolbar)
        .filter(([id]) => id.startsWith("tf-"))
        .every(([, p]) => p === "off"),
    ).toBe(true);
    expect([toolbar.line, toolbar.cursor, toolbar.studies]).toEqual(["top", "left", "top"]);
    row.reset?.();
    expect(isChanged(row)).toBe(false);
  });
});

describe("hotkeys and mouse", () => {
  it("writes a mouse row into a copy of all gestures, its number within range", () => {
    setMouseGestures({ ...DEFAULT_GESTURES, ladderClickTrade: false });
    def("mouse.wheelSpeed").set(9);
    expect(getMouseGestures()).toEqual({
      ...DEFAULT_GESTURES,
      ladderClickTrade: false,
      wheelSpeed: 2.5,
    });
    expect(isChanged(def("mouse.wheelSpeed"))).toBe(true);
  });

  it("lists key and click-modifier conflicts", () => {
    const bindings = { ...DEFAULT_BINDINGS, buyStop: DEFAULT_BINDINGS.market };
    const lines = conflictLines(bindings, { ...DEFAULT_GESTURES, alertClickModifier: "ctrl" });
    expect(lines).toHaveLength(2);
    expect(lines[0]).toMatch(/ ↔ /);
    expect(lines[1]).toBe("Stop order ↔ Price alert (same click modifier)");
    expect(conflictLines(DEFAULT_BINDINGS, DEFAULT_GESTURES)).toEqual([]);
  });

  it("shows the conflicts over the key map, and a rebind reaches the live bindings", () => {
    saveBindings({ ...DEFAULT_BINDINGS, buyStop: DEFAULT_BINDINGS.market });
    const { container } = render(<>{def("hotkeys.keymap").render?.()}</>);
    expect(container.querySelector(".ht-keymap__conflicts")?.textContent).toContain(
      "1 conflict — rebind one side of each:",
    );
    let heard = 0;
    const off = subscribeBindings(() => heard++);
    act(() => saveBindings({ ...DEFAULT_BINDINGS, market: { keys: ["j"], mouseButton: null } }));
    off();
    expect(heard).toBe(1);
    expect(getBindings().market).toEqual({ keys: ["j"], mouseButton: null });
    expect(container.querySelector(".ht-keymap__conflicts")).toBeNull();
  });
});

describe("the panes of these sections", () => {
  it.each(ALL.filter((d) => d.kind.type === "custom").map((d) => [d.id, d] as const))(
    "%s renders its pane",
    (_id, d) => {
      const { container } = render(<>{d.render?.()}</>);
      expect(container.textContent ?? "").not.toMatch(/not available/i);
      expect(container.childElementCount).toBeGreaterThan(0);
    },
  );
});
