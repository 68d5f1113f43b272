import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, click, key, render, typeInto } from "@halvern/ui/testing";

const KEY = "ht.ladder.volumeFilters.v1";

/** A fresh copy of the store and its editor, loaded over `stored`. */
async function load(stored?: string) {
  localStorage.clear();
  if (stored !== undefined) localStorage.setItem(KEY, stored);
  vi.resetModules();
  const store = await import("./volumeFilters");
  const editor = await import("./VolumeFiltersEditor");
  return { ...store, ...editor };
}

const saved = () => JSON.parse(localStorage.getItem(KEY) ?? "null") as unknown;

afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe("the volume-filter store", () => {
  it.each([
    ["nothing stored", undefined, { normalWindowSec: 300, rules: [] }],
    ["not JSON", "{rules:", { normalWindowSec: 300, rules: [] }],
    ["a list", "[1]", { normalWindowSec: 300, rules: [] }],
    [
      "rules that are not a list",
      '{"rules":{},"normalWindowSec":60}',
      { normalWindowSec: 60, rules: [] },
    ],
    ["a negative window", '{"rules":[],"normalWindowSec":-5}', { normalWindowSec: 300, rules: [] }],
  ])("loads the defaults from %s", async (_name, stored, expected) => {
    const m = await load(stored);
    expect(m.getVolumeFilters()).toEqual(expected);
  });

  it("drops malformed rules one by one and gives an id to a rule without one", async () => {
    const ok = { id: "a", mode: "abs", value: 5000, bg: "#111111", fg: "#222222" };
    const m = await load(
      JSON.stringify({
        rules: [
          ok,
          { ...ok, id: "b", mode: "pct" },
          { ...ok, id: "c", value: "5" },
          { ...ok, id: "d", bg: 3 },
          "rule",
          { ...ok, id: "" },
          { mode: "zscore", value: 2, bg: "#333333", fg: "#444444" },
        ],
      }),
    );
    const rules = m.getVolumeFilters().rules;
    expect(rules.map((r) => r.mode)).toEqual(["abs", "abs", "zscore"]);
    expect(rules[0]).toEqual(ok);
    expect(rules[1]?.id).toMatch(/^[0-9a-z]+$/);
    expect(rules[2]?.id).toMatch(/^[0-9a-z]+$/);
  });

  it("replaces the configuration, stores it and tells listeners, even when storage refuses", async () => {
    const m = await load();
    const heard = vi.fn();
    m.subscribeVolumeFilters(heard);
    const next = { normalWindowSec: 120, rules: [m.newRule()] };
    m.setVolumeFilters(next);
    expect(saved()).toEqual(next);
    const refuse = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    m.setVolumeFilters({ normalWindowSec: 60, rules: [] });
    refuse.mockRestore();
    expect(m.getVolumeFilters()).toEqual({ normalWindowSec: 60, rules: [] });
    expect(heard).toHaveBeenCalledTimes(2);
  });

  it("makes a new rule three times the normal, dark red on white", async () => {
    const m = await load();
    expect(m.newRule()).toMatchObject({ mode: "xnorm", value: 3, bg: "#7A1F1F", fg: "#FFFFFF" });
    expect(m.newRule().id).not.toBe(m.newRule().id);
  });
});

describe("VolumeFiltersEditor", () => {
  const windowField = (c: HTMLElement) =>
    c.querySelector('input[aria-label="Rolling window for “normal”, s"]');

  it.each([
    ["45", 45],
    ["10", 30],
    ["44.6", 45],
  ])("stores a window of %s seconds as %d", async (typed, stored) => {
    const m = await load();
    const { container } = render(<m.VolumeFiltersEditor />);
    typeInto(windowField(container), typed);
    expect(m.getVolumeFilters().normalWindowSec).toBe(300);
    key(windowField(container), "Enter");
    expect(m.getVolumeFilters().normalWindowSec).toBe(stored);
  });

  it("adds, edits and removes rules, and previews thresholds from the live statistics", async () => {
    const m = await load();
    const { container } = render(<m.VolumeFiltersEditor />);
    expect(container.textContent).toContain(
      "No rules — the single highlight colour above is used.",
    );
    const add = [...container.querySelectorAll("button")].find((b) => b.textContent === "+ rule");
    click(add);
    click(add);
    expect(m.getVolumeFilters().rules).toHaveLength(2);
    expect(container.querySelector(".ht-vfilter__preview")).toBeNull();

    act(() =>
      m.reportSurfaceStats({ normal: 2000, mean: 0, stdev: 0 }, { normal: 0, mean: 0, stdev: 0 }),
    );
    const rows = () => [...container.querySelectorAll<HTMLElement>(".ht-vfilter")];
    expect(rows()[0]?.querySelector(".ht-vfilter__preview")?.textContent).toBe(
      "book ≈ $6.0k · tape ≈ — now",
    );

    const value = rows()[0]?.querySelector('input[aria-label="Rule value"]');
    typeInto(value, "-4");
    key(value, "Enter");
    expect(m.getVolumeFilters().rules[0]?.value).toBe(0);

    const absButton = [...(rows()[1]?.querySelectorAll("button") ?? [])].find(
      (b) => b.textContent === "$ abs",
    );
    click(absButton);
    expect(m.getVolumeFilters().rules[1]?.mode).toBe("abs");
    expect(rows()[1]?.querySelector(".ht-vfilter__preview")).toBeNull();
    expect(rows()[1]?.querySelector('input[aria-label="Rule value"]')?.getAttribute("step")).toBe(
      "50000",
    );

    const firstId = m.getVolumeFilters().rules[0]?.id;
    click(rows()[0]?.querySelector('button[aria-label="Remove"]'));
    expect(m.getVolumeFilters().rules.map((r) => r.id)).not.toContain(firstId);
    expect(m.getVolumeFilters().rules).toHaveLength(1);
  });
});
