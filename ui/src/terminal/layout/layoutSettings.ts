// Which scenario is in force and how a coin is opened, persisted and followed by subscribers; and
// the in-memory slots that record which symbol fills which template slot in this run.

import { isScenarioId, scenarioMeta, type ScenarioId } from "./scenarios";

export type OpenMode = "window" | "reuse";

export interface LayoutSettings {
  scenario: ScenarioId;
  openMode: OpenMode;
}

export type SlotOrigin = "user" | "auto";

export interface SymbolSlot {
  symbol: string;
  origin: SlotOrigin;
  /** When the slot last received a symbol, in milliseconds. */
  ts: number;
}

export const LAYOUT_KEY = "ht.layout.v1";

export const DEFAULT_LAYOUT_SETTINGS: Readonly<LayoutSettings> = Object.freeze({
  scenario: "custom",
  openMode: "window",
});

export function parseLayoutSettings(text: string | null): LayoutSettings {
  if (text === null) return { ...DEFAULT_LAYOUT_SETTINGS };
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return { ...DEFAULT_LAYOUT_SETTINGS };
  }
  const rec = typeof raw === "object" && raw !== null ? (raw as Record<string, unknown>) : {};
  return {
    scenario: isScenarioId(rec.scenario) ? rec.scenario : "custom",
    openMode: rec.openMode === "reuse" ? "reuse" : "window",
  };
}

function load(): LayoutSettings {
  try {
    return parseLayoutSettings(localStorage.getItem(LAYOUT_KEY));
  } catch {
    return { ...DEFAULT_LAYOUT_SETTINGS };
  }
}

let settings: LayoutSettings = load();
let slots: SymbolSlot[] = [];
const listeners = new Set<() => void>();

// Memory first; a refused write leaves the new value in force for this page all the same.
function write(next: LayoutSettings): void {
  settings = next;
  try {
    localStorage.setItem(LAYOUT_KEY, JSON.stringify(next));
  } catch {
    // Storage refused.
  }
  for (const l of [...listeners]) l();
}

export function getLayoutSettings(): LayoutSettings {
  return settings;
}

export function setScenario(scenario: ScenarioId): void {
  slots = [];
  write({ ...settings, scenario });
}

export function setOpenMode(openMode: OpenMode): void {
  write({ ...settings, openMode });
}

export function subscribeLayout(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function getSlots(): readonly SymbolSlot[] {
  return slots;
}

export function resetSlots(next: readonly SymbolSlot[] = []): void {
  slots = [...next];
}

export function slotSymbols(list: readonly SymbolSlot[]): string[] {
  return list.map((s) => s.symbol);
}

/** Marks the slot holding the symbol as the user's own. */
export function pinSlot(list: readonly SymbolSlot[], symbol: string): SymbolSlot[] {
  return list.map((s) => (s.symbol === symbol ? { ...s, origin: "user" } : s));
}

export type AssignResult = { ok: true; slots: SymbolSlot[] } | { ok: false; overflow: true };

/** Fills one of the first `capacity` slots: the symbol's own slot, else a free one, else the
 *  oldest automatic one; when every slot is the user's, there is no room. */
export function assignSymbol(
  list: readonly SymbolSlot[],
  symbol: string,
  capacity: number,
  origin: SlotOrigin,
  now: number,
): AssignResult {
  const out = list.slice(0, capacity).map((s) => ({ ...s }));
  const own = out.find((s) => s.symbol === symbol);
  if (own) {
    own.ts = now;
    if (origin === "user") own.origin = "user";
    return { ok: true, slots: out };
  }
  const free = out.find((s) => s.symbol === "");
  if (free) {
    Object.assign(free, { symbol, origin, ts: now });
    return { ok: true, slots: out };
  }
  if (out.length < capacity) {
    out.push({ symbol, origin, ts: now });
    return { ok: true, slots: out };
  }
  let oldest: SymbolSlot | null = null;
  for (const s of out) {
    if (s.origin === "auto" && (oldest === null || s.ts < oldest.ts)) oldest = s;
  }
  if (!oldest) return { ok: false, overflow: true };
  oldest.symbol = symbol;
  oldest.origin = origin;
  oldest.ts = now;
  return { ok: true, slots: out };
}

export interface Placement {
  action: "window" | "reuse";
  symbols: string[];
  /** Every slot was the user's own. */
  overflow?: true;
}

/** Where a coin opened in "reuse" mode goes: a slot of this window, or a window of its own. */
export function placeSymbol(
  symbol: string,
  origin: SlotOrigin = "auto",
  now: number = Date.now(),
): Placement {
  const capacity = scenarioMeta(settings.scenario).slots;
  if (settings.openMode === "window" || capacity === 0)
    return { action: "window", symbols: [symbol] };
  const result = assignSymbol(slots, symbol, capacity, origin, now);
  if (!result.ok) return { action: "window", symbols: [symbol], overflow: true };
  slots = result.slots;
  return { action: "reuse", symbols: slotSymbols(slots) };
}
