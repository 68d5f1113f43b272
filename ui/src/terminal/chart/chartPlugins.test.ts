// The paint order of the chart's plugins: what is drawn later lies on top, so a plugin out of
// place hides another (a heat map over the candles, level marks under the overlays they mark).

import { describe, expect, it, vi } from "vitest";
import type uPlot from "uplot";
import { DEFAULT_CHART_SETTINGS } from "../../prefs/chartSettings";
import { chartPlugins, type OverlaySlot } from "./chartPlot";

// The chart library itself is not needed to list the plugins (and needs a real browser).
vi.mock("uplot", () => ({ default: class {} }));

// Each of the package's plugin factories tags what it makes, so the list can be read by name.
vi.mock("@halvern/chart", async (importOriginal) => {
  const real = await importOriginal<Record<string, unknown>>();
  const tagged = (name: string) => ({ hooks: {}, name });
  return {
    ...real,
    gridPlugin: () => tagged("grid"),
    sessionsPlugin: () => tagged("sessions"),
    candlePlugin: () => tagged("candles"),
    indicatorPlugin: () => tagged("vwap"),
    studiesPlugin: () => tagged("studies"),
    crossLabelsPlugin: () => tagged("crossLabels"),
    hoverBandPlugin: () => tagged("hoverBand"),
    zoomPanPlugin: () => tagged("zoomPan"),
    levelSourcesPlugin: () => tagged("levelSources"),
  };
});

const slotNames: Record<OverlaySlot, true> = {
  liquidationHeat: true,
  bookHeat: true,
  footprintUnder: true,
  footprintOver: true,
  magnifier: true,
  volumeNodes: true,
  gravity: true,
  globalLevels: true,
  weisWave: true,
  springUtad: true,
  accumulation: true,
  pivotZones: true,
  orderBlocks: true,
  tpo: true,
  bsuBpu: true,
};

const names = (plugins: uPlot.Plugin[]) => plugins.map((p) => (p as { name?: string }).name);

const base = {
  state: { manualY: null, userMoved: false },
  settings: () => DEFAULT_CHART_SETTINGS,
  gestures: () => ({}) as never,
};
const studies = {
  studies: () => [],
  candles: () => [],
  symbol: () => "BTCUSDT",
  anchor: () => null,
  active: () => true,
};

describe("the chart's plugins", () => {
  it("with every study and overlay on, paint in the one order", () => {
    const slots = Object.fromEntries(
      Object.keys(slotNames).map((k) => [k, { hooks: {}, name: k }]),
    ) as unknown as Record<OverlaySlot, uPlot.Plugin>;
    expect(names(chartPlugins({ ...base, studies, slots }))).toEqual([
      "grid",
      "liquidationHeat",
      "bookHeat",
      "sessions",
      "footprintUnder",
      "candles",
      "footprintOver",
      "magnifier",
      "vwap",
      "studies",
      "crossLabels",
      "hoverBand",
      "zoomPan",
      "volumeNodes",
      "gravity",
      "globalLevels",
      "weisWave",
      "springUtad",
      "accumulation",
      "pivotZones",
      "orderBlocks",
      "tpo",
      "bsuBpu",
      "levelSources",
    ]);
  });

  it("a chart without studies or overlays keeps the candles and gestures in order", () => {
    expect(names(chartPlugins(base))).toEqual([
      "grid",
      "candles",
      "crossLabels",
      "hoverBand",
      "zoomPan",
    ]);
  });
});
