// @vitest-environment jsdom
import { DEFAULT_THEME } from "@halvern/tokens";
import { beforeEach, describe, expect, it } from "vitest";
import { getTheme, applyTheme } from "../prefs/appearance";
import { resetAllSettings } from "./resetAllSettings";
import {
  PROFILES_KEY,
  buildSettingsBundle,
  deleteProfile,
  importSettingsFile,
  isSettingsKey,
  loadProfile,
  loadProfiles,
  parseSettingsBundle,
  saveProfile,
  settingsFileName,
} from "./settingsFile";
import { getFavourites, toggleFavourite } from "./window/favourites";
import { LAYOUT_KEY } from "./window/settingsLayout";

const file = (entries: unknown, extra: Record<string, unknown> = {}) =>
  JSON.stringify({
    kind: "halvern-terminal-settings",
    version: 1,
    exportedAt: "",
    entries,
    ...extra,
  });

beforeEach(() => localStorage.clear());

describe("which keys are preferences", () => {
  it.each([
    ["ht.uiPrefs.v1", true],
    ["halvern-terminal-lang", true],
    ["ht.vprofile.BTCUSDT", false],
    ["ht.sessionStats.v1", false],
    ["ht.lastSymbol", false],
    ["ht.symbolTabs.v1", false],
    ["ht.signalServer.v1", false],
    ["hsync.lastPull", false],
    ["hj_token", false],
  ])("%s → %s", (key, want) => {
    expect(isSettingsKey(key)).toBe(want);
  });
});

describe("reading a settings file", () => {
  it.each([
    ["not JSON", "{nope", "not a JSON file"],
    [
      "wrong kind",
      JSON.stringify({ kind: "other", version: 1, entries: {} }),
      "not a Halvern Terminal settings file",
    ],
    ["an array", "[]", "not a Halvern Terminal settings file"],
    ["version 2", file({}, { version: 2 }), "unsupported version 2"],
    ["a version that is not a number", file({}, { version: "1" }), "unsupported version 1"],
    [
      "no entries",
      JSON.stringify({ kind: "halvern-terminal-settings", version: 1 }),
      "no settings in the file",
    ],
    ["entries that are a list", file([]), "no settings in the file"],
  ])("%s fails with its message and writes nothing", (_name, text, message) => {
    expect(parseSettingsBundle(text)).toEqual({ ok: false, error: message });
    expect(importSettingsFile(text)).toEqual({ ok: false, error: message });
    expect(localStorage.length).toBe(0);
  });

  it("writes only preference keys whose value is text and which their store accepts", () => {
    localStorage.setItem(PROFILES_KEY, '{"mine":"{}"}');
    const outcome = importSettingsFile(
      file({
        "ht.uiPrefs.v1": '{"clock":true}',
        hj_secret: "x",
        "ht.defaultLeverage": 5,
        [PROFILES_KEY]: "{}",
        "ht.signalServer.v1": '{"secret":"s"}',
        "ht.panelSettings.v1": "not json",
        [LAYOUT_KEY]: '{"sections":[]}',
        "ht.tradeGuardEnabled": "1",
      }),
    );
    expect(outcome).toEqual({
      ok: true,
      result: { written: 2, refused: ["ht.panelSettings.v1", LAYOUT_KEY] },
    });
    expect(localStorage.getItem("ht.uiPrefs.v1")).toBe('{"clock":true}');
    expect(localStorage.getItem("hj_secret")).toBeNull();
    expect(localStorage.getItem("ht.defaultLeverage")).toBeNull();
    expect(localStorage.getItem(PROFILES_KEY)).toBe('{"mine":"{}"}');
    expect(localStorage.getItem("ht.signalServer.v1")).toBeNull();
    expect(localStorage.getItem("ht.panelSettings.v1")).toBeNull();
  });
});

describe("building a bundle", () => {
  it("carries the stored text of preference keys only, never the profiles or per-machine keys", () => {
    const at = new Date(Date.UTC(2026, 11, 14, 21, 5, 3, 7));
    localStorage.setItem("ht.uiPrefs.v1", '{"clock":true}');
    localStorage.setItem("halvern-terminal-lang", "ru");
    for (const k of [
      "ht.vprofile.X",
      "ht.sessionStats",
      "ht.lastSymbol",
      "ht.symbolTabs",
      "ht.signalServer.v1",
      PROFILES_KEY,
      "other",
    ]) {
      localStorage.setItem(k, "1");
    }
    expect(buildSettingsBundle(at)).toEqual({
      kind: "halvern-terminal-settings",
      version: 1,
      exportedAt: "2026-12-14T21:05:03.007Z",
      entries: { "ht.uiPrefs.v1": '{"clock":true}', "halvern-terminal-lang": "ru" },
    });
    expect(settingsFileName(at)).toBe("halvern-terminal-settings-2026-12-14.json");
  });

  it("a profile saved, changed and loaded brings its values back and keeps later profiles", () => {
    localStorage.setItem("ht.uiPrefs.v1", '{"clock":true}');
    expect(saveProfile("  Scalp ")).toBe("Scalp");
    localStorage.setItem("ht.uiPrefs.v1", '{"clock":false}');
    saveProfile("Later");
    expect(loadProfile("Scalp")).toMatchObject({ ok: true });
    expect(localStorage.getItem("ht.uiPrefs.v1")).toBe('{"clock":true}');
    expect(Object.keys(loadProfiles())).toEqual(["Scalp", "Later"]);
    saveProfile("Scalp");
    expect(Object.keys(loadProfiles())).toEqual(["Scalp", "Later"]);
    deleteProfile("Later");
    expect(Object.keys(loadProfiles())).toEqual(["Scalp"]);
    expect(saveProfile("   ")).toBeNull();
  });
});

describe("reset all", () => {
  it("puts the default theme back and unpins every favourite, leaving the settings layout", () => {
    applyTheme(DEFAULT_THEME === "midnight" ? "slate" : "midnight");
    expect(getTheme()).not.toBe(DEFAULT_THEME);
    toggleFavourite("trading.marginMode");
    const layout = JSON.stringify({ sections: { trading: [] }, widths: null });
    localStorage.setItem(LAYOUT_KEY, layout);
    resetAllSettings();
    expect(getTheme()).toBe(DEFAULT_THEME);
    expect(getFavourites()).toEqual([]);
    expect(localStorage.getItem(LAYOUT_KEY)).toBe(layout);
  });
});
