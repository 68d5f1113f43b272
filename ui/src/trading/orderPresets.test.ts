// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import {
  DEFAULT_ORDER_PRESETS,
  highlightedPreset,
  loadOrderPresets,
  ORDER_PRESETS_KEY,
  presetNotionalHint,
  saveOrderPresets,
} from "./orderPresets";

beforeEach(() => localStorage.clear());

describe("order presets", () => {
  it.each([
    ["four numbers", "[10, 20, 30, 40]"],
    ["six numbers", "[1, 2, 3, 4, 5, 6]"],
    ["a zero", "[10, 0, 30, 40, 50]"],
    ["a text", '[10, "25", 30, 40, 50]'],
    ["bad JSON", "[10, 25"],
    ["an object", '{"0": 10}'],
  ])("reads %s as the default five", (_, stored) => {
    localStorage.setItem(ORDER_PRESETS_KEY, stored);
    expect(loadOrderPresets()).toEqual(DEFAULT_ORDER_PRESETS);
  });

  it("keeps five positive dollar amounts across a save", () => {
    saveOrderPresets([500, 25, 50, 100, 250]);
    expect(localStorage.getItem(ORDER_PRESETS_KEY)).toBe("[500,25,50,100,250]");
    expect(loadOrderPresets()).toEqual([500, 25, 50, 100, 250]);
  });

  it.each([
    // $25 at 50,000 is 0.0005 coin: one step, never below it, and that preset lights up.
    [50_000, 0.001, 0.001, 0],
    [100, 0.001, 0.25, 1],
    // Within half a step of 0.5 still counts; a whole step off does not.
    [100, 0.001, 0.5004, 2],
    [100, 0.001, 0.499, -1],
    [null, 0.001, 0.1, -1],
  ])("at price %s, step %s, draft %s highlights preset %i", (price, step, qty, index) => {
    expect(highlightedPreset(DEFAULT_ORDER_PRESETS, price, step, qty)).toBe(index);
  });
});

describe("what a preset sends", () => {
  it.each<[number, number | null, number, string | null]>([
    [25, 60100, 0.001, "$25 → $60"],
    [100, 60100.5, 0.001, "$100 → $120"],
    // 0.004 BTC: within 10 % of the preset, so nothing is added.
    [250, 60100, 0.001, null],
    [10, 3000, 0.001, null],
    [5, 3000, 0.01, "$5 → $30"],
    [25, null, 0.001, null],
  ])("$%d at %s with a %d step → %s", (usd, price, step, hint) => {
    expect(presetNotionalHint(usd, price, step)).toBe(hint);
  });
});
