// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { serializeTree, type DockNode } from "./tree";
import {
  SAVED_LAYOUTS_KEY,
  deleteLayout,
  getSavedLayouts,
  layoutTree,
  parseSavedLayouts,
  saveCurrentLayout,
  setCurrentTree,
  subscribeSavedLayouts,
} from "./savedLayouts";

const tree: DockNode = { type: "stack", id: "s", panels: ["chart"], active: "chart" };

beforeEach(() => {
  localStorage.clear();
  setCurrentTree(tree);
});
afterEach(() => {
  setCurrentTree(null);
  for (const l of [...getSavedLayouts()]) deleteLayout(l.id);
  localStorage.clear();
});

describe("reading the stored list", () => {
  it.each([
    [null, []],
    ["{", []],
    ['{"id":"L1"}', []],
    [
      '[{"id":"L1","name":"a","tree":"{}","savedAt":1},{"id":2,"name":"b","tree":"{}"},"x",{"id":"L3","name":"c","tree":"{}"}]',
      [
        { id: "L1", name: "a", tree: "{}", savedAt: 1 },
        { id: "L3", name: "c", tree: "{}", savedAt: 0 },
      ],
    ],
  ])("%j reads as %j", (text, list) => {
    expect(parseSavedLayouts(text)).toEqual(list);
  });
});

describe("saving and deleting", () => {
  it("saves the current tree under a trimmed name, and gives it back", () => {
    const seen = vi.fn();
    const off = subscribeSavedLayouts(seen);
    expect(saveCurrentLayout("  Scalping  ", 1000)).toBe(true);
    off();
    expect(seen).toHaveBeenCalledTimes(1);
    expect(getSavedLayouts()).toEqual([
      { id: "L1000", name: "Scalping", tree: serializeTree(tree), savedAt: 1000 },
    ]);
    expect(JSON.parse(localStorage.getItem(SAVED_LAYOUTS_KEY) ?? "")).toEqual(getSavedLayouts());
    expect(layoutTree("L1000")).toEqual(tree);
  });

  it("refuses a name of blanks, or a window without a tree, and stores nothing", () => {
    expect(saveCurrentLayout("   ", 1)).toBe(false);
    setCurrentTree(null);
    expect(saveCurrentLayout("x", 1)).toBe(false);
    expect(localStorage.getItem(SAVED_LAYOUTS_KEY)).toBeNull();
  });

  it("keeps another window's save made since this page loaded", () => {
    localStorage.setItem(
      SAVED_LAYOUTS_KEY,
      JSON.stringify([{ id: "L5", name: "Other", tree: serializeTree(tree), savedAt: 5 }]),
    );
    saveCurrentLayout("Mine", 10);
    expect(getSavedLayouts().map((l) => l.name)).toEqual(["Other", "Mine"]);
    deleteLayout("L10");
    expect(getSavedLayouts().map((l) => l.name)).toEqual(["Other"]);
  });

  it("gives two saves within one millisecond their own ids", () => {
    saveCurrentLayout("a", 7);
    saveCurrentLayout("b", 7);
    const ids = getSavedLayouts().map((l) => l.id);
    expect(new Set(ids).size).toBe(2);
    deleteLayout(ids[0] as string);
    expect(getSavedLayouts().map((l) => l.name)).toEqual(["b"]);
  });

  it("follows another window's change through the storage-change event", () => {
    const seen = vi.fn();
    const off = subscribeSavedLayouts(seen);
    localStorage.setItem(
      SAVED_LAYOUTS_KEY,
      JSON.stringify([{ id: "L9", name: "There", tree: serializeTree(tree), savedAt: 9 }]),
    );
    window.dispatchEvent(new StorageEvent("storage", { key: SAVED_LAYOUTS_KEY }));
    off();
    expect(seen).toHaveBeenCalledTimes(1);
    expect(getSavedLayouts().map((l) => l.name)).toEqual(["There"]);
  });

  it("gives no tree for a layout that is gone or no longer reads", () => {
    localStorage.setItem(
      SAVED_LAYOUTS_KEY,
      JSON.stringify([{ id: "L1", name: "Broken", tree: "{nope", savedAt: 1 }]),
    );
    const off = subscribeSavedLayouts(() => {});
    window.dispatchEvent(new StorageEvent("storage", { key: SAVED_LAYOUTS_KEY }));
    off();
    expect(getSavedLayouts().map((l) => l.id)).toEqual(["L1"]);
    expect(layoutTree("L1")).toBeNull();
    expect(layoutTree("L404")).toBeNull();
  });
});
