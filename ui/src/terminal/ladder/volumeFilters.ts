// The volume-filter rules shared by every ladder of the window (no per-instrument layer), and the
// last live statistics a ladder reported so that the editor can preview each rule's threshold.

import { useSyncExternalStore } from "react";
import type { FilterMode, NormalStats, VolumeFilterRule } from "./adaptiveNormal";

export interface VolumeFilterConfig {
  /** Seconds; edited and stored with the rules. */
  normalWindowSec: number;
  rules: VolumeFilterRule[];
}

export interface SurfaceStatsSnapshot {
  book: NormalStats;
  tape: NormalStats;
  at: number;
}

export const VOLUME_FILTERS_KEY = "ht.ladder.volumeFilters.v1";
export const DEFAULT_NORMAL_WINDOW_SEC = 300;

const MODES: readonly FilterMode[] = ["abs", "xnorm", "zscore"];

function randomId(): string {
  return Math.random().toString(36).slice(2, 10);
}

function defaults(): VolumeFilterConfig {
  return { normalWindowSec: DEFAULT_NORMAL_WINDOW_SEC, rules: [] };
}

function parseRule(raw: unknown): VolumeFilterRule | null {
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.value !== "number" || !Number.isFinite(r.value)) return null;
  if (!MODES.includes(r.mode as FilterMode)) return null;
  if (typeof r.bg !== "string" || typeof r.fg !== "string") return null;
  const id = typeof r.id === "string" && r.id !== "" ? r.id : randomId();
  return { id, mode: r.mode as FilterMode, value: r.value, bg: r.bg, fg: r.fg };
}

/** A stored configuration: malformed rules are dropped one by one, an unreadable value gives the
 *  defaults. */
export function parseVolumeFilters(text: string | null): VolumeFilterConfig {
  if (text === null) return defaults();
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return defaults();
  }
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return defaults();
  const obj = raw as Record<string, unknown>;
  const rules = Array.isArray(obj.rules)
    ? obj.rules.map(parseRule).filter((r): r is VolumeFilterRule => r !== null)
    : [];
  const w = obj.normalWindowSec;
  const normalWindowSec =
    typeof w === "number" && Number.isFinite(w) && w > 0 ? w : DEFAULT_NORMAL_WINDOW_SEC;
  return { normalWindowSec, rules };
}

function load(): VolumeFilterConfig {
  try {
    return parseVolumeFilters(localStorage.getItem(VOLUME_FILTERS_KEY));
  } catch {
    return defaults();
  }
}

let config: VolumeFilterConfig = load();
const listeners = new Set<() => void>();

export function getVolumeFilters(): VolumeFilterConfig {
  return config;
}

/** Replaces the whole configuration. */
export function setVolumeFilters(next: VolumeFilterConfig): void {
  config = next;
  try {
    localStorage.setItem(VOLUME_FILTERS_KEY, JSON.stringify(next));
  } catch {
    // The configuration holds in memory for this window.
  }
  for (const l of [...listeners]) l();
}

export function subscribeVolumeFilters(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

const rulesOf = () => config.rules;

/** The live rule list; the same list object until the configuration changes. */
export function useVolumeFilterRules(): readonly VolumeFilterRule[] {
  return useSyncExternalStore(subscribeVolumeFilters, rulesOf);
}

export function useVolumeFilters(): VolumeFilterConfig {
  return useSyncExternalStore(subscribeVolumeFilters, getVolumeFilters);
}

export function newRule(): VolumeFilterRule {
  return { id: randomId(), mode: "xnorm", value: 3, bg: "#7A1F1F", fg: "#FFFFFF" };
}

// ---- Live statistics, in memory only; the last reporting ladder wins. ----

let surfaceStats: SurfaceStatsSnapshot | null = null;
const statsListeners = new Set<() => void>();

export function reportSurfaceStats(book: NormalStats, tape: NormalStats): void {
  surfaceStats = { book, tape, at: Date.now() };
  for (const l of [...statsListeners]) l();
}

function subscribeSurfaceStats(listener: () => void): () => void {
  statsListeners.add(listener);
  return () => statsListeners.delete(listener);
}

const currentStats = () => surfaceStats;

export function useSurfaceStats(): SurfaceStatsSnapshot | null {
  return useSyncExternalStore(subscribeSurfaceStats, currentStats);
}
