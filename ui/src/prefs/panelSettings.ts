// One persisted store for the settings of every panel kind and the global trading settings. A
// patch merges into its slice, is stored at once and reaches every subscriber of the window;
// other windows of the machine follow through the storage notification of the key.

import { useCallback, useSyncExternalStore } from "react";

export const PANEL_SETTINGS_KEY = "ht.panelSettings.v1";

/** Rows of the book statistics block, in order. */
export const DOM_FIELDS = [
  "bookTotals",
  "sessionChange",
  "latency",
  "imbalance",
  "microprice",
  "ofi",
  "cvd",
  "tempo",
  "funding",
  "markLast",
  "iceberg",
  "spoof",
] as const;
export type DomField = (typeof DOM_FIELDS)[number];

export interface LadderSettings {
  qtyUnit: "coin" | "usd";
  volumeStyle: "bar" | "fill";
  clusterTfSeconds: number;
  showClusters: boolean;
  clusterView: "delta" | "total" | "split";
  clusterImbalance: boolean;
  imbalanceRatio: number;
  imbalanceStack: number;
  clusterDeltaExtremes: boolean;
  clusterUnfinished: boolean;
  leadingLine: boolean;
  flyThresholdUsd: number;
  tapeBigUsd: number;
  tapeHugeUsd: number;
  tapeMassiveUsd: number;
  hideBeyondPct: number;
  priceStep: number;
  qtyScaleMode: "auto" | "manual";
  qtyScaleUsd: number;
  qtyHighlightMode: "auto" | "manual";
  qtyHighlightUsd: number;
  qtyHighlightColor: "accent" | "amber" | "violet" | "bull" | "bear";
  gridStepPrice: number;
  ruleEveryRows: number;
  minorRuleEveryRows: number;
  aggregateTrades: boolean;
  clusterCols: number;
  qtyCellWidth: number;
  tickSizeScale: number;
  tickShowLabel: boolean;
  tickConnector: boolean;
  tickCount: number;
  showBotTicks: boolean;
  showVolumeNodes: boolean;
  showDomStrip: boolean;
  showMarketButtons: boolean;
  domFields: Record<DomField, boolean>;
  domImbalanceWindowSec: number;
  focusMode: boolean;
  domAlerts: boolean;
  icebergK: number;
  icebergPercentile: number;
  spoofMinUsd: number;
  spoofPullMs: number;
  spoofMinLifeMs: number;
  spoofPercentile: number;
}

export interface RadarSettings {
  minUsd: number;
  minZScore: number;
  maxDistPct: number;
  side: "all" | "bid" | "ask";
  sort: "value" | "zscore" | "dist" | "age";
  limit: number;
  minLifetimeSec: number;
}

/** Optional columns of the screener table, in table order; the symbol column is always shown. */
export const SCREENER_COLUMNS = [
  { id: "price", label: "Price" },
  { id: "changePct", label: "24h %" },
  { id: "quoteVolume", label: "Volume" },
  { id: "walls", label: "Walls" },
  { id: "alert", label: "Alert distance" },
  { id: "impulse", label: "Impulse" },
  { id: "bot", label: "Bot" },
] as const;
export type ScreenerColumn = (typeof SCREENER_COLUMNS)[number]["id"];

export interface ScreenerSettings {
  onlyAlerts: boolean;
  alertWithinPct: number;
  minImpulsePct: number;
  impulseWithinMin: number;
  onlyBots: boolean;
  minBotTotalUsd: number;
  minQuoteVolume: number;
  minChangePct: number;
  minWalls: number;
  columns: Record<ScreenerColumn, boolean>;
  onlyGroups: string[];
}

export type LockField = "sl" | "tps" | "rr";
export type TradingLocks = Record<LockField, boolean>;

export interface TradeSettings {
  previewRR: number;
  tpRMultiples: number[];
  confirmMarket: boolean;
  confirmFlatten: boolean;
  autoBeAtR: number;
  autoTrailStepR: number;
  marginMode: "cross" | "isolated";
  oneClickArm: boolean;
  oneClickArmTimeoutSec: number;
  autoCloseFundingMin: number;
  locks: TradingLocks;
}

/** The chart slice is the chart settings' own (with its per-window sets, merges and
 *  migrations); this store keeps it whole and hands it back as stored. */
export type ChartSlice = Record<string, unknown>;

export interface PanelSettings {
  ladder: LadderSettings;
  chart: ChartSlice;
  radar: RadarSettings;
  screener: ScreenerSettings;
  trade: TradeSettings;
}

export type PanelSlice = keyof PanelSettings;

const LADDER_DEFAULTS: LadderSettings = {
  qtyUnit: "usd",
  volumeStyle: "fill",
  clusterTfSeconds: 60,
  showClusters: true,
  clusterView: "split",
  clusterImbalance: false,
  imbalanceRatio: 3,
  imbalanceStack: 3,
  clusterDeltaExtremes: false,
  clusterUnfinished: false,
  leadingLine: true,
  flyThresholdUsd: 1000,
  tapeBigUsd: 25_000,
  tapeHugeUsd: 100_000,
  tapeMassiveUsd: 500_000,
  hideBeyondPct: 0,
  priceStep: 1,
  qtyScaleMode: "auto",
  qtyScaleUsd: 500_000,
  qtyHighlightMode: "auto",
  qtyHighlightUsd: 2_000_000,
  qtyHighlightColor: "accent",
  gridStepPrice: 0,
  ruleEveryRows: 0,
  minorRuleEveryRows: 0,
  aggregateTrades: true,
  clusterCols: 4,
  qtyCellWidth: 0,
  tickSizeScale: 1,
  tickShowLabel: true,
  tickConnector: true,
  tickCount: 26,
  showBotTicks: true,
  showVolumeNodes: false,
  showDomStrip: false,
  showMarketButtons: false,
  domFields: Object.fromEntries(DOM_FIELDS.map((f) => [f, true])) as Record<DomField, boolean>,
  domImbalanceWindowSec: 10,
  focusMode: false,
  domAlerts: false,
  icebergK: 3,
  icebergPercentile: 95,
  spoofMinUsd: 100_000,
  spoofPullMs: 800,
  spoofMinLifeMs: 3000,
  spoofPercentile: 99,
};

const RADAR_DEFAULTS: RadarSettings = {
  minUsd: 200_000,
  minZScore: 3,
  maxDistPct: 5,
  side: "all",
  sort: "value",
  limit: 100,
  minLifetimeSec: 0,
};

const SCREENER_DEFAULTS: ScreenerSettings = {
  onlyAlerts: false,
  alertWithinPct: 0,
  minImpulsePct: 0,
  impulseWithinMin: 60,
  onlyBots: false,
  minBotTotalUsd: 0,
  minQuoteVolume: 0,
  minChangePct: 0,
  minWalls: 0,
  columns: Object.fromEntries(SCREENER_COLUMNS.map((c) => [c.id, true])) as Record<
    ScreenerColumn,
    boolean
  >,
  onlyGroups: [],
};

const TRADE_DEFAULTS: TradeSettings = {
  previewRR: 3,
  tpRMultiples: [1, 2, 3],
  confirmMarket: true,
  confirmFlatten: true,
  autoBeAtR: 0,
  autoTrailStepR: 0,
  marginMode: "cross",
  oneClickArm: false,
  oneClickArmTimeoutSec: 8,
  autoCloseFundingMin: 0,
  locks: { sl: false, tps: false, rr: false },
};

/** Values a text field may take; any other stored text keeps the default. */
const CHOICES: Readonly<Record<string, readonly string[]>> = {
  qtyUnit: ["coin", "usd"],
  volumeStyle: ["bar", "fill"],
  clusterView: ["delta", "total", "split"],
  qtyScaleMode: ["auto", "manual"],
  qtyHighlightMode: ["auto", "manual"],
  qtyHighlightColor: ["accent", "amber", "violet", "bull", "bear"],
  side: ["all", "bid", "ask"],
  sort: ["value", "zscore", "dist", "age"],
  marginMode: ["cross", "isolated"],
};

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function clone<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

/** A map of switches: the default map overlaid by the stored switches, so a row added later
 *  defaults to on. */
function mergeSwitches<T extends Record<string, boolean>>(defaults: T, stored: unknown): T {
  const out = { ...defaults };
  if (!isPlainObject(stored)) return out;
  for (const key of Object.keys(defaults)) {
    if (typeof stored[key] === "boolean") (out as Record<string, boolean>)[key] = stored[key];
  }
  return out;
}

/** The value a stored field may take over its default: the same kind (and one of the allowed
 *  texts, a list of the same element kind); undefined when it may not. */
function acceptField(key: string, fallback: unknown, value: unknown): unknown {
  if (Array.isArray(fallback)) {
    if (!Array.isArray(value)) return undefined;
    if (key === "tpRMultiples") {
      return value.every((v) => typeof v === "number" && Number.isFinite(v))
        ? [...value]
        : undefined;
    }
    return value.every((v) => typeof v === "string") ? [...value] : undefined;
  }
  if (isPlainObject(fallback)) {
    return isPlainObject(value)
      ? mergeSwitches(fallback as Record<string, boolean>, value)
      : undefined;
  }
  if (typeof value !== typeof fallback) return undefined;
  if (typeof value === "number" && !Number.isFinite(value)) return undefined;
  const choices = CHOICES[key];
  if (choices !== undefined && !choices.includes(value as string)) return undefined;
  return value;
}

/** `base` overlaid field by field by the fields of `stored` that fit the defaults. */
function overlay<T extends object>(defaults: T, base: T, stored: unknown): T {
  const out = { ...base } as Record<string, unknown>;
  if (!isPlainObject(stored)) return out as T;
  for (const [key, fallback] of Object.entries(defaults)) {
    if (!(key in stored)) continue;
    const accepted = acceptField(key, fallback, stored[key]);
    if (accepted !== undefined) out[key] = accepted;
  }
  return out as T;
}

export function panelDefaults(): PanelSettings {
  return {
    ladder: clone(LADDER_DEFAULTS),
    chart: {},
    radar: clone(RADAR_DEFAULTS),
    screener: clone(SCREENER_DEFAULTS),
    trade: clone(TRADE_DEFAULTS),
  };
}

const SLICE_DEFAULTS = {
  ladder: LADDER_DEFAULTS,
  radar: RADAR_DEFAULTS,
  screener: SCREENER_DEFAULTS,
  trade: TRADE_DEFAULTS,
} as const;

/** A stored value never fails a read: each slice is its defaults overlaid by what was stored. */
export function parsePanelSettings(text: string | null): PanelSettings {
  const out = panelDefaults();
  if (text === null) return out;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return out;
  }
  if (!isPlainObject(raw)) return out;
  return {
    ladder: overlay(LADDER_DEFAULTS, out.ladder, raw.ladder),
    chart: isPlainObject(raw.chart) ? raw.chart : {},
    radar: overlay(RADAR_DEFAULTS, out.radar, raw.radar),
    screener: overlay(SCREENER_DEFAULTS, out.screener, raw.screener),
    trade: overlay(TRADE_DEFAULTS, out.trade, raw.trade),
  };
}

function read(): PanelSettings {
  try {
    return parsePanelSettings(localStorage.getItem(PANEL_SETTINGS_KEY));
  } catch {
    return panelDefaults();
  }
}

let store: PanelSettings = read();
const listeners = new Set<() => void>();

function notify(): void {
  for (const l of [...listeners]) l();
}

function write(next: PanelSettings): void {
  store = next;
  try {
    localStorage.setItem(PANEL_SETTINGS_KEY, JSON.stringify(next));
  } catch {
    // A private mode or a full quota: the settings live on for this window.
  }
  notify();
}

if (typeof window !== "undefined") {
  window.addEventListener("storage", (e) => {
    // A null key means another window cleared the whole storage.
    if (e.key !== PANEL_SETTINGS_KEY && e.key !== null) return;
    store = read();
    notify();
  });
}

export function getPanelSettings<S extends PanelSlice>(slice: S): PanelSettings[S] {
  return store[slice];
}

/** The slice overlaid by the patch. Fields of the wrong kind are dropped, so a stale preset or a
 *  foreign caller cannot put a value in that a reader would not survive. */
export function setPanelSettings<S extends PanelSlice>(
  slice: S,
  patch: Partial<PanelSettings[S]>,
): void {
  const current = store[slice];
  const next =
    slice === "chart"
      ? { ...(current as ChartSlice), ...(patch as ChartSlice) }
      : overlay(
          SLICE_DEFAULTS[slice as Exclude<PanelSlice, "chart">] as object,
          current as object,
          patch,
        );
  write({ ...store, [slice]: next });
}

/** Writes back a chart slice that its read converted (a one-time migration), without notifying:
 *  readers already see the converted value, and a notification from inside a read would re-enter
 *  the readers. Storing it keeps the conversion when a later patch or a reload reads the slice.
 *  Answers the stored slice. */
export function writeBackChartSlice(slice: ChartSlice): ChartSlice {
  store = { ...store, chart: slice };
  try {
    localStorage.setItem(PANEL_SETTINGS_KEY, JSON.stringify(store));
  } catch {
    // The converted slice lives on for this window.
  }
  return slice;
}

/** A fresh copy of the slice's defaults: the reset target of the settings registry. */
export function getPanelDefaults<S extends PanelSlice>(slice: S): PanelSettings[S] {
  return panelDefaults()[slice];
}

export function subscribePanelSettings(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

const resetHooks = new Set<() => void>();

/** Runs on every reset of all panel settings: the chart windows' own sets go with the chart slice. */
export function onPanelSettingsReset(hook: () => void): () => void {
  resetHooks.add(hook);
  return () => resetHooks.delete(hook);
}

/** Every slice back to its defaults; the chart windows' own sets go with the chart slice. */
export function resetAllPanelSettings(): void {
  for (const hook of [...resetHooks]) hook();
  write(panelDefaults());
}

export function usePanelSettings<S extends PanelSlice>(
  slice: S,
): [PanelSettings[S], (patch: Partial<PanelSettings[S]>) => void] {
  const settings = useSyncExternalStore(subscribePanelSettings, () => store[slice]);
  const patch = useCallback((p: Partial<PanelSettings[S]>) => setPanelSettings(slice, p), [slice]);
  return [settings, patch];
}
