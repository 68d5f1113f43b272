import { describe, expect, it } from "vitest";
import {
  areaOf,
  assembleRegistry,
  searchSettings,
  sectionDirtyCount,
  sectionGroups,
  sectionSettings,
  resetSection,
  type SettingDef,
} from "./settingsRegistry";

function entry(id: string, extra: Partial<SettingDef> = {}): SettingDef {
  return {
    id,
    section: "orderbook",
    group: "Main",
    label: id,
    kind: { type: "toggle" },
    get: () => false,
    set: () => {},
    ...extra,
  };
}

describe("assembling the registry", () => {
  it("stops at a second entry with an id already taken", () => {
    expect(() => assembleRegistry([[entry("a")], [entry("b"), entry("a")]])).toThrow(
      "[settings] duplicate setting id: a",
    );
  });

  it("orders the lists by section, keeping each section's own order", () => {
    const defs = assembleRegistry([
      [entry("sys", { section: "system" })],
      [entry("t2", { section: "trading" }), entry("app", { section: "appearance" })],
      [entry("t1", { section: "trading" })],
    ]);
    expect(defs.map((d) => d.id)).toEqual(["app", "t2", "t1", "sys"]);
  });
});

describe("search", () => {
  const defs = assembleRegistry([
    [
      entry("orderbook.tapeBig", { label: "Tape: big print, $", group: "Tape" }),
      entry("orderbook.tapeHuge", { label: "Tape: huge print, $", group: "Tape" }),
      entry("trading.marginMode", {
        section: "trading",
        label: "Margin mode",
        labelRu: "Режим маржи",
        group: "Guards",
      }),
      entry("system.debug", {
        section: "system",
        label: "Trading debug log",
        keywords: ["diagnostics"],
      }),
      entry("hidden", { label: "Tape hidden", when: () => false }),
    ],
  ]);
  it.each([
    ["tape big", ["orderbook.tapeBig"]],
    ["  BIG   tape ", ["orderbook.tapeBig"]],
    ["tape", ["orderbook.tapeBig", "orderbook.tapeHuge"]],
    ["режим", ["trading.marginMode"]],
    ["маржи режим", ["trading.marginMode"]],
    ["diagnostics", ["system.debug"]],
    ["guards", ["trading.marginMode"]],
    ["   ", []],
    ["tape nothing", []],
  ])("%j finds %j", (query, ids) => {
    expect(searchSettings(query, defs).map((d) => d.id)).toEqual(ids);
  });
});

describe("sections", () => {
  let value = 5;
  const defs = assembleRegistry([
    [
      entry("a", {
        group: "One",
        kind: { type: "number" },
        get: () => value,
        isDefault: (v) => v === 0,
        reset: () => (value = 0),
      }),
      entry("b", { group: "Two" }),
      entry("c", { group: "One", when: () => false }),
      entry("d", { group: "Three", isDefault: () => false }),
    ],
  ]);

  it("lists visible entries and their groups in first-seen order", () => {
    expect(sectionSettings("orderbook", defs).map((d) => d.id)).toEqual(["a", "b", "d"]);
    expect(sectionGroups("orderbook", defs)).toEqual(["One", "Two", "Three"]);
  });

  it("counts changed entries and resets those that can be", () => {
    expect(sectionDirtyCount("orderbook", defs)).toBe(2);
    resetSection("orderbook", defs);
    expect(value).toBe(0);
    expect(sectionDirtyCount("orderbook", defs)).toBe(1);
  });
});

describe("preview areas", () => {
  it.each([
    [entry("x", { area: "tape" }), "tape"],
    [entry("orderbook.y", { visual: false }), null],
    [entry("appearance.theme", { section: "appearance", visual: true }), "theme"],
    [entry("appearance.textScale", { section: "appearance", visual: true }), "font"],
    [entry("appearance.toastCorner", { section: "appearance", visual: true }), "alerts"],
    [entry("appearance.other", { section: "appearance", visual: true }), "layout"],
    [entry("markers.chartArrows", { section: "markers", visual: true }), "chart"],
    [entry("markers.other", { section: "markers", visual: true }), "ladder"],
    [entry("chart.a", { section: "chart", group: "Drawing Tools", visual: true }), "toolbar"],
    [entry("chart.b", { section: "chart", group: "Candles", visual: true }), "chart"],
    [entry("orderbook.t", { group: "Tape prints", visual: true }), "tape"],
    [entry("orderbook.l", { group: "Rows", visual: true }), "ladder"],
    [entry("trading.x", { section: "trading", visual: true }), "orders"],
    [entry("system.x", { section: "system", visual: true }), "layout"],
  ])("%#: %j", (def, want) => {
    expect(areaOf(def)).toBe(want);
  });
});
