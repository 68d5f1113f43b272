import { afterEach, describe, expect, it } from "vitest";
import { cleanup, click, render, typeInto } from "@halvern/ui/testing";
import { SettingsHub } from "../SettingsHub";
import { panelDefaults, type RadarSettings } from "../../prefs/panelSettings";
import { buildRadarCategories, clampRows, nonNegative, previewOrder } from "./radarSettings";

afterEach(cleanup);

const DEFAULTS = panelDefaults().radar;

describe("the radar gear", () => {
  it.each([
    [5, 10],
    [1000, 500],
    [123.4, 123],
    [124.6, 125],
    [Number.NaN, 10],
  ])("rows entered as %s are stored as %s", (entered, stored) => {
    expect(clampRows(entered)).toBe(stored);
  });

  it.each([
    [-3, 0],
    [0, 0],
    [2.5, 2.5],
  ])("a threshold entered as %s is stored as %s", (entered, stored) => {
    expect(nonNegative(entered)).toBe(stored);
  });

  it("previews the default thresholds on the six samples: kept by size first, the rest dimmed", () => {
    const { kept, dropped } = previewOrder(DEFAULTS);
    expect(kept.map((w) => w.symbol)).toEqual(["BTC", "XRP", "SOL"]);
    expect(dropped.map((w) => w.symbol)).toEqual(["ETH", "BNB", "ADA"]);
  });

  it("the preview follows the sort, the side and the row limit", () => {
    const cfg: RadarSettings = {
      ...DEFAULTS,
      minUsd: 0,
      minZScore: 0,
      sort: "age",
      side: "bid",
      limit: 10,
    };
    expect(previewOrder(cfg).kept.map((w) => w.symbol)).toEqual(["BTC", "SOL", "ADA"]);
    expect(previewOrder({ ...cfg, side: "all", limit: 2 }).kept.map((w) => w.symbol)).toEqual([
      "BNB",
      "BTC",
    ]);
  });

  it("stores typed entries in their stored forms: lifetime minutes as seconds, rows clamped, sizes not negative", () => {
    const patches: Partial<RadarSettings>[] = [];
    const categories = buildRadarCategories({ s: DEFAULTS, patch: (p) => patches.push(p) });
    expect(categories.map((c) => c.label)).toEqual(["Filters", "Sorting & rows"]);
    render(<SettingsHub title="Radar" categories={categories} onClose={() => {}} />);
    const field = (label: string) => document.querySelector(`[aria-label="${label}"]`);
    typeInto(field("Min lifetime, min"), "3");
    typeInto(field("Min wall size, $"), "-5");
    click([...document.querySelectorAll("button")].find((b) => b.textContent === "ask"));
    click([...document.querySelectorAll("button")].find((b) => b.textContent === "Sorting & rows"));
    typeInto(field("Rows (10–500)"), "1000");
    expect(patches).toEqual([
      { minLifetimeSec: 180 },
      { minUsd: 0 },
      { side: "ask" },
      { limit: 500 },
    ]);
  });
});
