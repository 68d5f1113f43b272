// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  CHART_WINDOWS_KEY,
  getChartSettings,
  pickWindowChartKeys,
  setChartSettings,
} from "./chartSettings";
import { CHART_TOOL_IDS, DEFAULT_CHART_TOOLBAR, normalizeChartToolbar } from "./chartTools";
import { PANEL_SETTINGS_KEY, resetAllPanelSettings } from "./panelSettings";

const TF_FLAG = "ht.chart.tfTop.v1";

const DAY = 86_400_000;
const reloadSets = () =>
  window.dispatchEvent(new StorageEvent("storage", { key: CHART_WINDOWS_KEY }));

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-03-01T12:00:00Z"));
  resetAllPanelSettings();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("chart windows", () => {
  it("a Weis wave switched on in window A is off in B, and a new window C starts with it", () => {
    expect(getChartSettings("main|chart").showWeisWave).toBe(false);
    expect(getChartSettings("main|7").showWeisWave).toBe(false);
    setChartSettings("main|chart", { showWeisWave: true, weisWaveSwingLen: 5 });
    expect(getChartSettings("main|chart")).toMatchObject({
      showWeisWave: true,
      weisWaveSwingLen: 5,
    });
    expect(getChartSettings("main|7").showWeisWave).toBe(false);
    expect(getChartSettings("main|grid0")).toMatchObject({
      showWeisWave: true,
      weisWaveSwingLen: 5,
    });
    // Another window of the machine reads the same stored sets.
    reloadSets();
    expect(getChartSettings("main|7").showWeisWave).toBe(false);
    expect(getChartSettings("main|chart").showWeisWave).toBe(true);
  });

  it("the candle style changed in one window changes every chart", () => {
    getChartSettings("a|chart");
    getChartSettings("b|chart");
    setChartSettings("a|chart", { chartStyle: "hollow" });
    expect(getChartSettings("b|chart").chartStyle).toBe("hollow");
    expect(getChartSettings().chartStyle).toBe("hollow");
  });

  it("a set last used 61 days ago is gone on the next load, one of 59 days stays", () => {
    setChartSettings(null, { showTpo: false });
    localStorage.setItem(
      CHART_WINDOWS_KEY,
      JSON.stringify({
        old: { at: Date.now() - 61 * DAY, s: { showTpo: true } },
        recent: { at: Date.now() - 59 * DAY, s: { showTpo: true } },
        broken: { at: "yesterday", s: {} },
      }),
    );
    reloadSets();
    const stored = () => JSON.parse(localStorage.getItem(CHART_WINDOWS_KEY)!) as object;
    expect(getChartSettings("recent").showTpo).toBe(true);
    // Read more than a day after its last use, the set is stamped again.
    expect((stored() as Record<string, { at: number }>).recent!.at).toBe(Date.now());
    expect(Object.keys(stored()).sort()).toEqual(["recent"]);
    expect(getChartSettings("old").showTpo).toBe(false);
  });

  it("answers the same object until something changes, and reads retired keys as false", () => {
    setChartSettings(null, { showCvd: true, showDeltaPane: true } as never);
    const a = getChartSettings("w|chart");
    expect(getChartSettings("w|chart")).toBe(a);
    expect([a.showCvd, a.showDeltaPane]).toEqual([false, false]);
    setChartSettings("w|chart", { showVwap: true });
    expect(getChartSettings("w|chart")).not.toBe(a);
  });

  it("a malformed stored set or field falls back to the defaults", () => {
    localStorage.setItem(CHART_WINDOWS_KEY, "{not json");
    reloadSets();
    setChartSettings(null, { chartStyle: "spiral", heatPower: "hot" } as never);
    expect(getChartSettings("x")).toMatchObject({ chartStyle: "candles", heatPower: 45 });
  });

  it("resetting every panel setting drops the window sets", () => {
    setChartSettings("w", { showWeisWave: true });
    resetAllPanelSettings();
    expect(localStorage.getItem(CHART_WINDOWS_KEY)).toBeNull();
    expect(getChartSettings("w").showWeisWave).toBe(false);
  });

  it("only per-window keys are kept in a window's set", () => {
    expect(
      pickWindowChartKeys({ chartStyle: "line", gridMode: "price", showVwap: true, studies: [] }),
    ).toEqual({ showVwap: true, studies: [] });
  });
});

describe("tool rail placement", () => {
  const PANEL_KEY = "ht.panelSettings.v1";
  /** A new page over the same storage: every module reads it afresh. */
  async function reload() {
    vi.resetModules();
    return import("./chartSettings");
  }
  const storedToolbar = () =>
    (JSON.parse(localStorage.getItem(PANEL_KEY)!) as { chart: { toolbar: Record<string, string> } })
      .chart.toolbar;

  it.each([
    ["nothing stored", undefined, { "tf-1s": "off", "tf-1h": "top", studies: "top", line: "left" }],
    ["not an object", ["tf-1h"], { "tf-30s": "off", "tf-1d": "top", magnet: "left" }],
    [
      "older per-section form: tf top, draw left",
      { tf: "top", draw: "left" },
      { "tf-1s": "top", "tf-1h": "top", line: "left", cursor: "left", long: "left" },
    ],
    ["a whole section hidden", { trade: "off" }, { long: "off", onchain: "off", line: "left" }],
    [
      "a control's own place wins",
      { tf: "off", "tf-4h": "left" },
      { "tf-4h": "left", "tf-1h": "off" },
    ],
    ["bad places fall back", { line: "sideways", "tf-1h": 3 }, { line: "left", "tf-1h": "top" }],
  ])("%s", (_name, stored, expected) => {
    const toolbar = normalizeChartToolbar(stored);
    expect(toolbar).toMatchObject(expected);
    expect(Object.keys(toolbar)).toEqual([...CHART_TOOL_IDS]);
  });

  it("unknown ids are dropped and every known id gets a place", () => {
    const toolbar = normalizeChartToolbar({ ghost: "top", "style-line": "top" });
    expect(toolbar.ghost).toBeUndefined();
    expect(toolbar["style-line"]).toBe("top");
    expect(CHART_TOOL_IDS).toContain("tf-custom");
    expect(DEFAULT_CHART_TOOLBAR["tf-custom"]).toBe("top");
  });

  it("a stored 1h button on the left reads on top once, survives a patch and a reload, and moving it back sticks", async () => {
    localStorage.removeItem(TF_FLAG);
    localStorage.setItem(
      PANEL_KEY,
      JSON.stringify({ chart: { toolbar: { "tf-1h": "left", "tf-4h": "off", line: "left" } } }),
    );
    let chart = await reload();
    expect(chart.getChartSettings().toolbar).toMatchObject({
      "tf-1h": "top",
      "tf-4h": "off",
      line: "left",
    });
    expect(localStorage.getItem(TF_FLAG)).toBe("1");
    // A later patch of another field writes the whole slice: the moved placement stays in it.
    chart.setChartSettings(null, { chartStyle: "line" });
    expect(storedToolbar()["tf-1h"]).toBe("top");

    chart = await reload();
    expect(chart.getChartSettings().toolbar["tf-1h"]).toBe("top");
    chart.setChartSettings(null, {
      toolbar: { ...chart.getChartSettings().toolbar, "tf-1h": "left" },
    });
    chart = await reload();
    expect(chart.getChartSettings().toolbar["tf-1h"]).toBe("left");
    expect(chart.getChartSettings().chartStyle).toBe("line");
  });

  it("a read that moves nothing stores nothing but the flag", async () => {
    localStorage.removeItem(TF_FLAG);
    localStorage.removeItem(PANEL_KEY);
    const chart = await reload();
    expect(chart.getChartSettings().toolbar["tf-1h"]).toBe("top");
    expect(localStorage.getItem(PANEL_KEY)).toBeNull();
    expect(localStorage.getItem(TF_FLAG)).toBe("1");
  });
});

describe("retired study flags", () => {
  const storeRaw = (chart: Record<string, unknown>) => {
    localStorage.setItem(PANEL_SETTINGS_KEY, JSON.stringify({ chart }));
    window.dispatchEvent(new StorageEvent("storage", { key: PANEL_SETTINGS_KEY }));
  };
  const storedStudies = () =>
    (
      JSON.parse(localStorage.getItem(PANEL_SETTINGS_KEY) ?? "{}") as {
        chart?: { studies?: { type: string }[] };
      }
    ).chart?.studies ?? [];

  it("two stored MAs and the RSI pane become two MA and one RSI study once, written back", async () => {
    localStorage.removeItem("ht.chart.studiesMigrated.v1");
    localStorage.removeItem("ht.chart.flowStudiesMigrated.v1");
    storeRaw({
      maList: [
        { period: 50, kind: "sma" },
        { period: 200, kind: "ema" },
      ],
      showRsiPane: true,
      showDeltaPane: true,
    });
    const types = (getChartSettings().studies as { type: string }[]).map((s) => s.type);
    expect(types).toEqual(["ma", "ma", "rsi", "delta"]);
    await Promise.resolve();
    expect(storedStudies().map((s) => s.type)).toEqual(["ma", "ma", "rsi", "delta"]);
    // The next load keeps what was written and adds nothing.
    window.dispatchEvent(new StorageEvent("storage", { key: PANEL_SETTINGS_KEY }));
    expect((getChartSettings().studies as unknown[]).length).toBe(4);
    expect(getChartSettings().showDeltaPane).toBe(false);
  });
});
