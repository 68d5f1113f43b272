// The window's active symbol and its open symbols (the tabs), as the terminal dock stores them.
// Reads and writes are guarded: a refused write leaves the in-memory value in force.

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
export function readSymbolState(): { state: SymbolState; dropped: boolean } {
  const stored = read(LAST_SYMBOL_KEY);
  const storedTabs = parseTabs(read(SYMBOL_TABS_KEY));
  const tabs = storedTabs?.filter((s) => s !== LINK_KIND_AS_COIN) ?? null;
  const dropped = stored === LINK_KIND_AS_COIN || tabs?.length !== storedTabs?.length;
  let symbol = stored !== null && stored !== "" ? stored : DEFAULT_SYMBOL;
  if (symbol === LINK_KIND_AS_COIN) symbol = tabs?.[0] ?? DEFAULT_SYMBOL;
  return { state: { symbol, tabs: tabs ?? [symbol] }, dropped };
}

export function writeSymbolState(state: SymbolState): void {
  write(LAST_SYMBOL_KEY, state.symbol);
  write(SYMBOL_TABS_KEY, JSON.stringify(state.tabs));
}

/** The symbol joins the tabs when absent and becomes the active one. */
export function withSymbol(state: SymbolState, symbol: string): SymbolState {
  const tabs = state.tabs.includes(symbol) ? state.tabs : [...state.tabs, symbol];
  if (tabs === state.tabs && state.symbol === symbol) return state;
  return { symbol, tabs };
}

// The main window's state, read from storage when its dock mounts and written on every change.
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
