// The window's active symbol and its open symbols (the tabs), as the terminal dock stores them.
// Reads and writes are guarded: a refused write leaves the in-memory value in force. A dock
// window keeps its own under its window's keys and starts from its seed.

import { windowDock, windowKey, type WindowDock } from "./windowKeys";

export const LAST_SYMBOL_KEY = "ht.lastSymbol";
export const SYMBOL_TABS_KEY = "ht.symbolTabs";
export const DEFAULT_SYMBOL = "BTCUSDT";

export interface SymbolState {
  symbol: string;
  tabs: readonly string[];
}

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // The page keeps its value; the stored one stays as it was.
  }
}

/** A stored list counts when it is a JSON array of strings; an empty array is a valid state. */
export function parseTabs(text: string | null): string[] | null {
  if (text === null) return null;
  try {
    const v: unknown = JSON.parse(text);
    return Array.isArray(v) && v.every((s) => typeof s === "string") ? (v as string[]) : null;
  } catch {
    return null;
  }
}

// Links of the program's scheme were once read with the kind "symbol" as the coin, which left a
// tab "SYMBOL" behind. No venue lists such a coin, so a stored one is dropped, never reopened.
const LINK_KIND_AS_COIN = "SYMBOL";

/** The stored state, and whether it held the coin a misread link left behind (then dropped). */
export function readSymbolState(of: WindowDock | null = windowDock()): {
  state: SymbolState;
  dropped: boolean;
} {
  const stored = read(windowKey(LAST_SYMBOL_KEY, "lastSymbol", of));
  const storedTabs = parseTabs(read(windowKey(SYMBOL_TABS_KEY, "symbolTabs", of)));
  const tabs = storedTabs?.filter((s) => s !== LINK_KIND_AS_COIN) ?? null;
  const dropped = stored === LINK_KIND_AS_COIN || tabs?.length !== storedTabs?.length;
  const seed = of?.seed ?? null;
  const seedSymbol = seed && "symbol" in seed && seed.symbol !== "" ? seed.symbol : null;
  let symbol = stored !== null && stored !== "" ? stored : (seedSymbol ?? DEFAULT_SYMBOL);
  if (symbol === LINK_KIND_AS_COIN) symbol = tabs?.[0] ?? DEFAULT_SYMBOL;
  // A window seeded with a template, or with a panel that follows no coin, opens no symbol.
  const noCoin =
    seed !== null && ("template" in seed || (seed.kind !== "ladder" && seed.kind !== "chart"));
  return { state: { symbol, tabs: tabs ?? (noCoin ? [] : [symbol]) }, dropped };
}

export function writeSymbolState(state: SymbolState): void {
  write(windowKey(LAST_SYMBOL_KEY, "lastSymbol"), state.symbol);
  write(windowKey(SYMBOL_TABS_KEY, "symbolTabs"), JSON.stringify(state.tabs));
}

/** The symbol joins the tabs when absent and becomes the active one. */
export function withSymbol(state: SymbolState, symbol: string): SymbolState {
  const tabs = state.tabs.includes(symbol) ? state.tabs : [...state.tabs, symbol];
  if (tabs === state.tabs && state.symbol === symbol) return state;
  return { symbol, tabs };
}

// The window's state, read from storage when its dock mounts and written on every change.
let state: SymbolState | null = null;
const listeners = new Set<() => void>();

/** Reads the stored state again; the dock calls it as it mounts. */
export function loadSymbolState(): SymbolState {
  const { state: stored, dropped } = readSymbolState();
  state = stored;
  if (dropped) writeSymbolState(stored);
  return state;
}

export function getSymbolState(): SymbolState {
  return state ?? loadSymbolState();
}

export function subscribeSymbolState(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Opens the symbol as a tab when absent and makes it the window's active symbol. */
export function selectSymbol(symbol: string): void {
  const current = getSymbolState();
  const next = withSymbol(current, symbol);
  if (next === current) return;
  state = next;
  writeSymbolState(next);
  for (const l of [...listeners]) l();
}
