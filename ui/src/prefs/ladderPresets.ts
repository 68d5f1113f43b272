// Named sets of ladder settings, global or for one coin, with the last preset used per coin.
// Kept locally and authoritative there: the maker's service is read once, only to carry over the
// presets an older build kept there, and nothing is ever sent to it.

import { useEffect, useMemo, useSyncExternalStore } from "react";
import { serviceRequest } from "../shared/serviceRequest";
import { setPanelSettings, type LadderSettings } from "./panelSettings";

export const LADDER_PRESETS_KEY = "ht.ladderPresets.v1";
export const PRESET_NAME_MAX = 40;

export interface LadderPreset {
  id: string;
  /** Trimmed, at most 40 characters. */
  name: string;
  /** The coin, or null for a global preset. */
  symbol: string | null;
  settings: Partial<LadderSettings>;
}

export interface PresetStore {
  presets: readonly LadderPreset[];
  lastBySymbol: Readonly<Record<string, string>>;
}

const EMPTY: PresetStore = { presets: [], lastBySymbol: {} };

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function parsePresetList(list: unknown): LadderPreset[] {
  if (!Array.isArray(list)) return [];
  const out: LadderPreset[] = [];
  for (const raw of list) {
    if (!isPlainObject(raw) || typeof raw.id !== "string" || typeof raw.name !== "string") continue;
    out.push({
      id: raw.id,
      name: raw.name,
      symbol: typeof raw.symbol === "string" && raw.symbol !== "" ? raw.symbol : null,
      settings: isPlainObject(raw.settings) ? (raw.settings as Partial<LadderSettings>) : {},
    });
  }
  return out;
}

function parseLast(raw: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (!isPlainObject(raw)) return out;
  for (const [symbol, id] of Object.entries(raw)) if (typeof id === "string") out[symbol] = id;
  return out;
}

/** A stored value; anything that does not parse is an empty store. */
export function parsePresetStore(text: string): PresetStore {
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return EMPTY;
  }
  if (!isPlainObject(raw)) return EMPTY;
  return { presets: parsePresetList(raw.presets), lastBySymbol: parseLast(raw.lastBySymbol) };
}

let store: PresetStore | null = null;
const listeners = new Set<() => void>();

function replace(next: PresetStore): void {
  store = next;
  try {
    localStorage.setItem(LADDER_PRESETS_KEY, JSON.stringify(next));
  } catch {
    // The presets live on in memory for this window.
  }
  for (const l of [...listeners]) l();
}

/** Presets an older build kept on the service, carried over once into an empty local store. */
function carryOverFromService(): void {
  serviceRequest("/ladder-presets").then(
    (reply) => {
      const presets = parsePresetList(isPlainObject(reply) ? reply.presets : null);
      // Anything saved meanwhile wins over the carry-over.
      if (presets.length === 0 || (store !== null && store.presets.length > 0)) return;
      replace({
        presets,
        lastBySymbol: parseLast(isPlainObject(reply) ? reply.lastBySymbol : null),
      });
    },
    () => {
      // No session, no network or no such route: the local store stays empty.
    },
  );
}

/** The store, loaded on first use in this window. */
export function readPresets(): PresetStore {
  if (store !== null) return store;
  let text: string | null = null;
  try {
    text = localStorage.getItem(LADDER_PRESETS_KEY);
  } catch {
    // Unreadable storage counts as nothing stored.
  }
  store = text === null ? EMPTY : parsePresetStore(text);
  if (text === null) carryOverFromService();
  return store;
}

function newId(): string {
  const c = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  // randomUUID exists only in secure contexts.
  if (typeof c?.randomUUID === "function") {
    try {
      return c.randomUUID();
    } catch {
      // Fall through to the time-based id.
    }
  }
  let tail = "";
  for (let i = 0; i < 6; i++) tail += Math.floor(Math.random() * 36).toString(36);
  return `p${Date.now().toString(36)}${tail}`;
}

/** Appends a preset (global unless coin-specific) and makes it the symbol's last preset. */
export function savePreset(
  symbol: string,
  name: string,
  coinOnly: boolean,
  settings: Partial<LadderSettings>,
): LadderPreset {
  const current = readPresets();
  const preset: LadderPreset = {
    id: newId(),
    name: name.trim().slice(0, PRESET_NAME_MAX),
    symbol: coinOnly ? symbol : null,
    settings,
  };
  replace({
    presets: [...current.presets, preset],
    lastBySymbol: { ...current.lastBySymbol, [symbol]: preset.id },
  });
  return preset;
}

export function updatePreset(id: string, settings: Partial<LadderSettings>): void {
  const current = readPresets();
  replace({
    ...current,
    presets: current.presets.map((p) => (p.id === id ? { ...p, settings } : p)),
  });
}

/** Drops the preset and every last-preset pointer to it. */
export function removePreset(id: string): void {
  const current = readPresets();
  const lastBySymbol: Record<string, string> = {};
  for (const [symbol, last] of Object.entries(current.lastBySymbol)) {
    if (last !== id) lastBySymbol[symbol] = last;
  }
  replace({ presets: current.presets.filter((p) => p.id !== id), lastBySymbol });
}

export function setLastPreset(symbol: string, id: string | null): void {
  const current = readPresets();
  const lastBySymbol = { ...current.lastBySymbol };
  if (id === null) delete lastBySymbol[symbol];
  else lastBySymbol[symbol] = id;
  replace({ ...current, lastBySymbol });
}

function subscribePresets(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export interface LadderPresetsHandle {
  /** The global presets and those of this symbol. */
  presets: readonly LadderPreset[];
  lastId: string | null;
  loaded: true;
  applyPreset: (id: string) => void;
  recordLast: (id: string | null) => void;
  save: (name: string, coinOnly: boolean, settings: Partial<LadderSettings>) => LadderPreset;
  update: (id: string, settings: Partial<LadderSettings>) => void;
  remove: (id: string) => void;
}

export function useLadderPresets(symbol: string): LadderPresetsHandle {
  const current = useSyncExternalStore(subscribePresets, readPresets);
  return useMemo(() => {
    const presets = current.presets.filter((p) => p.symbol === null || p.symbol === symbol);
    return {
      presets,
      lastId: current.lastBySymbol[symbol] ?? null,
      loaded: true,
      applyPreset: (id: string) => {
        const preset = readPresets().presets.find((p) => p.id === id);
        if (preset !== undefined) setPanelSettings("ladder", preset.settings);
      },
      recordLast: (id: string | null) => setLastPreset(symbol, id),
      save: (name: string, coinOnly: boolean, settings: Partial<LadderSettings>) =>
        savePreset(symbol, name, coinOnly, settings),
      update: updatePreset,
      remove: removePreset,
    };
  }, [current, symbol]);
}

/** The coin's last preset, when it is one offered for that coin. */
export function lastPresetOf(symbol: string): LadderPreset | null {
  const current = readPresets();
  const id = current.lastBySymbol[symbol];
  return (
    current.presets.find((p) => p.id === id && (p.symbol === null || p.symbol === symbol)) ?? null
  );
}

/** Applies the coin's last preset to the ladder settings whenever the ladder comes to show that
 *  coin, so that the preset the picker shows as chosen is the look in use. A coin without one
 *  keeps the look as it is. */
export function useCoinPreset(symbol: string): void {
  useEffect(() => {
    if (symbol === "") return;
    const preset = lastPresetOf(symbol);
    if (preset !== null) setPanelSettings("ladder", preset.settings);
  }, [symbol]);
}
