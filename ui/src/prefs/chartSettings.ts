// The chart slice of the panel settings and each chart window's own set. Every chart window (a
// dock instance, the window's base chart, a chart-grid cell, a pop-out) keeps its own indicator
// set; the look, the candle style, the drawing preferences, the tool rail and the pinned
// indicators are shared. A window's set is seeded from the global slice the first time it is read,
// and every edit in a window is also written to the global slice, so a new window opens with the
// set configured last.

import { createContext, useCallback, useContext, useSyncExternalStore } from "react";
import {
  DEFAULT_CHART_LOOK,
  DEFAULT_QUICK_STUDIES,
  migrateFlowStudies,
  migrateLegacyStudies,
  type ChartLook,
} from "@halvern/chart";
import { DEFAULT_CHART_TOOLBAR, normalizeChartToolbar, type ChartToolPlace } from "./chartTools";
import {
  getPanelSettings,
  onPanelSettingsReset,
  setPanelSettings,
  subscribePanelSettings,
  writeBackChartSlice,
} from "./panelSettings";

export const CHART_WINDOWS_KEY = "ht.chartWindows.v1";
const TF_MOVE_FLAG = "ht.chart.tfTop.v1";
const DAY_MS = 86_400_000;
const EXPIRY_MS = 60 * DAY_MS;

export type ChartStyle = "candles" | "hollow" | "bars" | "heikin" | "line";
export type ToolbarPlace = ChartToolPlace;
export type LevelTf = "W1" | "D1" | "H4" | "H1" | "M15" | "M5";

export interface ChartSettings extends ChartLook {
  chartStyle: ChartStyle;
  heatPower: number;
  heatBins: number;
  heatSmooth: boolean;
  showWalls: boolean;
  showBookHeat: boolean;
  bhTopPct: string;
  bhMinUsd: number;
  bhColor: "heat" | "sides";
  bhZones: boolean;
  bhZoneCount: number;
  bhMag: boolean;
  fpMag: boolean;
  liqMag: boolean;
  bhMagCells: "usd" | "qty";
  fpMagCells: "usd" | "qty";
  liqMagCells: "usd" | "qty";
  maxDeadWallsPerSide: number;
  /** Retired; always read as false. */
  showCvd: boolean;
  showFootprint: boolean;
  frvpOn: boolean;
  gravityOn: boolean;
  globalLevelsOn: boolean;
  liquidationsOn: boolean;
  fpView: "auto" | "poc" | "cells" | "profile" | "numbers";
  fpImbRatio: number;
  fpImbStack: number;
  fpShowImb: boolean;
  fpShowZones: boolean;
  showSessions: boolean;
  sessAsia: boolean;
  sessLondon: boolean;
  sessNy: boolean;
  sessLabels: boolean;
  showBarTimer: boolean;
  showVolume: boolean;
  showVwap: boolean;
  vwapPeriod: "day" | "2d" | "3d" | "week" | "2w" | "month";
  showVwapWeekly: boolean;
  showVwapMonthly: boolean;
  showPrevLevels: boolean;
  showTrueAtr: boolean;
  levelTfs: Record<LevelTf, boolean>;
  vnDays: string;
  showVolumeNodes: boolean;
  showWeisWave: boolean;
  weisWaveSwingLen: number;
  showSpringUtad: boolean;
  springUtadRangeLen: number;
  springShowUtad: boolean;
  springMaxTfSec: number;
  showAccumulation: boolean;
  accumMinBars: number;
  accumExitMult: number;
  accumReturnBars: number;
  showPivotZones: boolean;
  pivotZonesLen: number;
  pivotZonesAtrMult: number;
  pivotZonesMaxPerSide: number;
  pivotZonesProximityPct: number;
  showOrderBlocks: boolean;
  orderBlockStructureLen: number;
  orderBlockImpulseMult: number;
  showTpo: boolean;
  tpoBracketMin: number;
  tpoBins: number;
  tpoDisplay: "bars" | "letters";
  tpoPeriod: "day" | "2d" | "3d" | "week" | "2w" | "3w" | "4w" | "month";
  showBsuBpu: boolean;
  bsuPivotLen: number;
  bpu1TolTicks: number;
  bpuLuftPct: number;
  drawingsCurrentTfOnly: boolean;
  magnetMode: "ohlc" | "extremes" | "bodies";
  /** Retired; always read as false. */
  showDeltaPane: boolean;
  drawColor: string;
  toolbar: Record<string, ToolbarPlace>;
  studies: unknown[];
  quickStudies: string[];
  studyPaneHeights: Record<string, number>;
}

const LEVEL_TFS: readonly LevelTf[] = ["W1", "D1", "H4", "H1", "M15", "M5"];

export const DEFAULT_CHART_SETTINGS: Readonly<ChartSettings> = Object.freeze({
  ...DEFAULT_CHART_LOOK,
  chartStyle: "candles",
  heatPower: 45,
  heatBins: 320,
  heatSmooth: false,
  showWalls: true,
  showBookHeat: false,
  bhTopPct: "25",
  bhMinUsd: 0,
  bhColor: "sides",
  bhZones: true,
  bhZoneCount: 5,
  bhMag: false,
  fpMag: false,
  liqMag: false,
  bhMagCells: "usd",
  fpMagCells: "qty",
  liqMagCells: "usd",
  maxDeadWallsPerSide: 5,
  showCvd: false,
  showFootprint: false,
  frvpOn: false,
  gravityOn: false,
  globalLevelsOn: false,
  liquidationsOn: false,
  fpView: "auto",
  fpImbRatio: 3,
  fpImbStack: 3,
  fpShowImb: true,
  fpShowZones: true,
  showSessions: false,
  sessAsia: true,
  sessLondon: true,
  sessNy: true,
  sessLabels: true,
  showBarTimer: true,
  showVolume: true,
  showVwap: false,
  vwapPeriod: "day",
  showVwapWeekly: false,
  showVwapMonthly: false,
  showPrevLevels: false,
  showTrueAtr: false,
  levelTfs: { W1: true, D1: true, H4: true, H1: true, M15: true, M5: true },
  vnDays: "7",
  showVolumeNodes: false,
  showWeisWave: false,
  weisWaveSwingLen: 3,
  showSpringUtad: false,
  springUtadRangeLen: 20,
  springShowUtad: false,
  springMaxTfSec: 900,
  showAccumulation: false,
  accumMinBars: 8,
  accumExitMult: 1.5,
  accumReturnBars: 10,
  showPivotZones: false,
  pivotZonesLen: 15,
  pivotZonesAtrMult: 0.8,
  pivotZonesMaxPerSide: 5,
  pivotZonesProximityPct: 0.7,
  showOrderBlocks: false,
  orderBlockStructureLen: 10,
  orderBlockImpulseMult: 2,
  showTpo: false,
  tpoBracketMin: 30,
  tpoBins: 40,
  tpoDisplay: "bars",
  tpoPeriod: "day",
  showBsuBpu: false,
  bsuPivotLen: 3,
  bpu1TolTicks: 0,
  bpuLuftPct: 20,
  drawingsCurrentTfOnly: false,
  magnetMode: "ohlc",
  showDeltaPane: false,
  drawColor: "#2CF5A7",
  toolbar: { ...DEFAULT_CHART_TOOLBAR },
  studies: [],
  quickStudies: [...DEFAULT_QUICK_STUDIES],
  studyPaneHeights: {},
});

/** Shared by every chart; every other key belongs to one chart window. */
export const SHARED_CHART_KEYS: readonly (keyof ChartSettings)[] = [
  ...(Object.keys(DEFAULT_CHART_LOOK) as (keyof ChartLook)[]),
  "chartStyle",
  "drawingsCurrentTfOnly",
  "magnetMode",
  "drawColor",
  "toolbar",
  "quickStudies",
];
const SHARED = new Set<string>(SHARED_CHART_KEYS);

const CHOICES: Readonly<Record<string, readonly unknown[]>> = {
  gridMode: ["off", "percent", "price"],
  crossStyle: ["dash", "solid", "dot"],
  crossWidth: [1, 2],
  crossColor: ["mid", "hi", "acc"],
  crossMode: ["both", "h", "v", "off"],
  chartStyle: ["candles", "hollow", "bars", "heikin", "line"],
  bhColor: ["heat", "sides"],
  bhMagCells: ["usd", "qty"],
  fpMagCells: ["usd", "qty"],
  liqMagCells: ["usd", "qty"],
  fpView: ["auto", "poc", "cells", "profile", "numbers"],
  vwapPeriod: ["day", "2d", "3d", "week", "2w", "month"],
  tpoDisplay: ["bars", "letters"],
  tpoPeriod: ["day", "2d", "3d", "week", "2w", "3w", "4w", "month"],
  magnetMode: ["ohlc", "extremes", "bodies"],
};

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/** A stored value that fits the field, else undefined. */
function acceptChartField(key: string, value: unknown): unknown {
  const fallback = (DEFAULT_CHART_SETTINGS as unknown as Record<string, unknown>)[key];
  if (fallback === undefined) return undefined;
  switch (key) {
    case "levelTfs": {
      if (!isPlainObject(value)) return undefined;
      const out = { ...DEFAULT_CHART_SETTINGS.levelTfs };
      for (const tf of LEVEL_TFS) if (typeof value[tf] === "boolean") out[tf] = value[tf];
      return out;
    }
    case "toolbar":
      return normalizeChartToolbar(value);
    case "studyPaneHeights": {
      if (!isPlainObject(value)) return undefined;
      const out: Record<string, number> = {};
      for (const [id, h] of Object.entries(value)) {
        if (typeof h === "number" && Number.isFinite(h)) out[id] = Math.min(240, Math.max(48, h));
      }
      return out;
    }
    case "studies":
      return Array.isArray(value) ? value.filter(isPlainObject) : undefined;
    case "quickStudies":
      return Array.isArray(value) ? value.filter((v) => typeof v === "string") : undefined;
  }
  if (typeof value !== typeof fallback) return undefined;
  if (typeof value === "number" && !Number.isFinite(value)) return undefined;
  const choices = CHOICES[key];
  if (choices !== undefined && !choices.includes(value)) return undefined;
  return value;
}

function overlayChart(base: ChartSettings, stored: unknown): ChartSettings {
  const out = { ...base } as unknown as Record<string, unknown>;
  if (!isPlainObject(stored)) return base;
  for (const [key, value] of Object.entries(stored)) {
    const accepted = acceptChartField(key, value);
    if (accepted !== undefined) out[key] = accepted;
  }
  return out as unknown as ChartSettings;
}

function tfMoveDone(): boolean {
  try {
    return localStorage.getItem(TF_MOVE_FLAG) === "1";
  } catch {
    return true;
  }
}

/** The timeframe buttons moved to the top strip once; afterwards the trader's choice sticks.
 *  Answers the moved placement, or null when the move changed nothing. */
function moveTimeframes(
  toolbar: Record<string, ToolbarPlace>,
): Record<string, ToolbarPlace> | null {
  const out = { ...toolbar };
  let moved = false;
  for (const [id, place] of Object.entries(out)) {
    if (id.startsWith("tf-") && place === "left") {
      out[id] = "top";
      moved = true;
    }
  }
  return moved ? out : null;
}

let globalRaw: unknown = undefined;
let globalRead: ChartSettings = DEFAULT_CHART_SETTINGS;

/** The global chart slice, parsed once per change of the stored slice. */
function globalSettings(): ChartSettings {
  let raw: unknown = getPanelSettings("chart");
  if (raw === globalRaw) return globalRead;
  const read = overlayChart({ ...DEFAULT_CHART_SETTINGS }, raw);
  if (!tfMoveDone()) {
    const moved = moveTimeframes(read.toolbar);
    if (moved !== null) {
      // The moved placement is stored before its flag: a write lost between the two only
      // repeats the move, while a flag without the placement would lose it for good.
      read.toolbar = moved;
      raw = writeBackChartSlice({ ...(raw as Record<string, unknown>), toolbar: moved });
    }
    try {
      localStorage.setItem(TF_MOVE_FLAG, "1");
    } catch {
      // Without storage the move runs again next time, which gives the same placement.
    }
  }
  // Retired chart flags become studies once; since each conversion runs only once, its result
  // is stored at once.
  const made = [...migrateLegacyStudies(raw), ...migrateFlowStudies(raw)];
  if (made.length > 0) {
    read.studies = [...read.studies, ...made];
    raw = writeBackChartSlice({ ...(raw as Record<string, unknown>), studies: read.studies });
  }
  globalRaw = raw;
  read.showCvd = false;
  read.showDeltaPane = false;
  globalRead = read;
  return read;
}

/** The per-window keys of (partial) settings. */
export function pickWindowChartKeys(settings: Partial<ChartSettings>): Partial<ChartSettings> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(settings)) if (!SHARED.has(key)) out[key] = value;
  return out as Partial<ChartSettings>;
}

// ---- Window sets ----

interface WindowSet {
  at: number;
  s: Partial<ChartSettings>;
}

let sets: Record<string, WindowSet> | null = null;
const listeners = new Set<() => void>();
const answers = new Map<
  string,
  { global: ChartSettings; entry: WindowSet; value: ChartSettings }
>();

function notify(): void {
  for (const l of [...listeners]) l();
}

/** The stored sets, less those unused for 60 days and those that are malformed. */
function loadSets(now: number): Record<string, WindowSet> {
  const out: Record<string, WindowSet> = {};
  let raw: unknown;
  try {
    raw = JSON.parse(localStorage.getItem(CHART_WINDOWS_KEY) ?? "null");
  } catch {
    return out;
  }
  if (!isPlainObject(raw)) return out;
  for (const [scope, entry] of Object.entries(raw)) {
    if (!isPlainObject(entry) || typeof entry.at !== "number" || !isPlainObject(entry.s)) continue;
    if (!(now - entry.at < EXPIRY_MS)) continue;
    out[scope] = { at: entry.at, s: entry.s as Partial<ChartSettings> };
  }
  return out;
}

function currentSets(): Record<string, WindowSet> {
  sets ??= loadSets(Date.now());
  return sets;
}

function storeSets(): void {
  try {
    localStorage.setItem(CHART_WINDOWS_KEY, JSON.stringify(sets ?? {}));
  } catch {
    // The sets live on in memory for this window.
  }
}

function seedEntry(now: number): WindowSet {
  return { at: now, s: pickWindowChartKeys(globalSettings()) };
}

if (typeof window !== "undefined") {
  window.addEventListener("storage", (e) => {
    if (e.key !== CHART_WINDOWS_KEY && e.key !== null) return;
    sets = loadSets(Date.now());
    notify();
  });
}

onPanelSettingsReset(() => {
  sets = {};
  answers.clear();
  try {
    localStorage.removeItem(CHART_WINDOWS_KEY);
  } catch {
    // Nothing stored to remove.
  }
  notify();
});

/** The settings one chart sees; without a scope, the global chart slice. The same object is
 *  answered while neither the global slice nor the window's entry changed. */
export function getChartSettings(scope?: string | null): ChartSettings {
  const global = globalSettings();
  if (!scope) return global;
  const all = currentSets();
  const now = Date.now();
  let entry = all[scope];
  if (entry === undefined) {
    entry = seedEntry(now);
    all[scope] = entry;
    storeSets();
  } else if (now - entry.at > DAY_MS) {
    // A window in daily use never expires.
    entry = { ...entry, at: now };
    all[scope] = entry;
    storeSets();
  }
  const cached = answers.get(scope);
  if (cached !== undefined && cached.global === global && cached.entry.s === entry.s) {
    return cached.value;
  }
  const value = overlayChart(global, entry.s);
  value.showCvd = false;
  value.showDeltaPane = false;
  answers.set(scope, { global, entry, value });
  return value;
}

/** With a scope the per-window keys go to the window's entry; the whole patch always goes to
 *  the global slice, so shared keys reach every chart and per-window keys seed the next window. */
export function setChartSettings(
  scope: string | null | undefined,
  patch: Partial<ChartSettings>,
): void {
  if (scope) {
    const all = currentSets();
    const now = Date.now();
    const entry = all[scope] ?? seedEntry(now);
    all[scope] = { at: now, s: { ...entry.s, ...pickWindowChartKeys(patch) } };
    storeSets();
  }
  setPanelSettings("chart", patch as Record<string, unknown>);
}

function subscribeChartSettings(listener: () => void): () => void {
  listeners.add(listener);
  const off = subscribePanelSettings(listener);
  return () => {
    listeners.delete(listener);
    off();
  };
}

export function useChartSettings(
  scope?: string | null,
): [ChartSettings, (patch: Partial<ChartSettings>) => void] {
  const settings = useSyncExternalStore(subscribeChartSettings, () => getChartSettings(scope));
  const patch = useCallback((p: Partial<ChartSettings>) => setChartSettings(scope, p), [scope]);
  return [settings, patch];
}

/** The chart window whose settings the components under a chart read; none = global. */
export const ChartScopeContext = createContext<string | null>(null);

export function useChartScope(): string | null {
  return useContext(ChartScopeContext);
}
