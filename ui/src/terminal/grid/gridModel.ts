// The chart grid's state and its rules, kept free of React so the panel only renders: per mode a
// coin list, a column count and the column and row boundaries as fractions of the grid's size,
// each under its own local-storage key so a mode switch rebuilds the grid from that mode's keys.

export type GridMode = "charts" | "ladders";

export interface GridModeRules {
  /** Prefix of the mode's local-storage keys. */
  prefix: string;
  defaultSymbols: readonly string[];
  /** Each chart cell runs its own feed and trading hook, hence the lower cap for charts. */
  maxCells: number;
  colChoices: readonly number[];
  defaultCols: number;
}

export const GRID_MODES: Readonly<Record<GridMode, GridModeRules>> = {
  charts: {
    prefix: "ht.grid.",
    defaultSymbols: ["BTCUSDT", "ETHUSDT", "SOLUSDT", "BNBUSDT"],
    maxCells: 12,
    colChoices: [1, 2, 3, 4],
    defaultCols: 2,
  },
  ladders: {
    prefix: "ht.grid.ladders.",
    defaultSymbols: [
      "BTCUSDT",
      "ETHUSDT",
      "SOLUSDT",
      "BNBUSDT",
      "XRPUSDT",
      "DOGEUSDT",
      "SUIUSDT",
      "ADAUSDT",
      "LINKUSDT",
      "AVAXUSDT",
      "LTCUSDT",
      "TRXUSDT",
    ],
    maxCells: 20,
    colChoices: [2, 3, 4, 5, 6],
    defaultCols: 4,
  },
};

export const GRID_MODE_KEY = "ht.grid.mode";

/** The narrowest share a boundary drag may leave to either neighbour. */
export const MIN_FRACTION = 0.1;

export interface GridState {
  mode: GridMode;
  symbols: readonly string[];
  cols: number;
  /** Always one entry per column. */
  colFracs: readonly number[];
  /** Always one entry per row. */
  rowFracs: readonly number[];
}

export function rowCount(coins: number, cols: number): number {
  return Math.max(1, Math.ceil(coins / Math.max(1, cols)));
}

/** A stored list fitted to n entries: a shorter one keeps its shares scaled down and gives each
 *  new entry an even share; a longer one keeps its first n entries, scaled up to fill the whole. */
export function fitFractions(list: readonly number[], n: number): number[] {
  if (n <= 0) return [];
  const m = list.length;
  if (m === n) return [...list];
  if (m < n) {
    const kept = list.map((f) => (f * m) / n);
    return [...kept, ...Array.from({ length: n - m }, () => 1 / n)];
  }
  const head = list.slice(0, n);
  const sum = head.reduce((a, b) => a + b, 0);
  const div = sum === 0 ? 1 : sum;
  return head.map((f) => f / div);
}

/** The boundary before entry i moved by deltaPx along an axis of axisPx: the new list, or null
 *  when there is nothing to move or the step would leave a neighbour under MIN_FRACTION. */
export function dragBoundary(
  fracs: readonly number[],
  i: number,
  deltaPx: number,
  axisPx: number,
): number[] | null {
  if (axisPx <= 0 || i <= 0 || i >= fracs.length) return null;
  const d = deltaPx / axisPx;
  const before = (fracs[i - 1] as number) + d;
  const after = (fracs[i] as number) - d;
  if (before < MIN_FRACTION || after < MIN_FRACTION) return null;
  const next = [...fracs];
  next[i - 1] = before;
  next[i] = after;
  return next;
}

/** Typed coin text as a symbol: letters and digits only, upper-cased, quoted in USDT. */
export function normalizeCoin(text: string): string {
  const bare = text
    .trim()
    .toUpperCase()
    .replace(/[^A-Z0-9]/g, "");
  if (bare === "") return "";
  return bare.endsWith("USDT") ? bare : `${bare}USDT`;
}

export function canAdd(state: GridState): boolean {
  return state.symbols.length < GRID_MODES[state.mode].maxCells;
}

/** The state with its lists fitted to the current column and row counts. */
function refit(state: GridState): GridState {
  const rows = rowCount(state.symbols.length, state.cols);
  return {
    ...state,
    colFracs:
      state.colFracs.length === state.cols
        ? state.colFracs
        : fitFractions(state.colFracs, state.cols),
    rowFracs: state.rowFracs.length === rows ? state.rowFracs : fitFractions(state.rowFracs, rows),
  };
}

/** Appends a typed coin; null when it is empty, already present or the grid is full. */
export function addCoin(state: GridState, text: string): GridState | null {
  const coin = normalizeCoin(text);
  if (coin === "" || !canAdd(state) || state.symbols.includes(coin)) return null;
  return refit({ ...state, symbols: [...state.symbols, coin] });
}

/** Replaces one cell's coin; null when the text is empty or the coin is already in the grid. */
export function replaceCoin(state: GridState, index: number, text: string): GridState | null {
  const coin = normalizeCoin(text);
  if (coin === "" || state.symbols.includes(coin)) return null;
  if (index < 0 || index >= state.symbols.length) return null;
  const symbols = [...state.symbols];
  symbols[index] = coin;
  return { ...state, symbols };
}

/** Takes one cell out; the cells after it move up, and a row left empty goes with it. */
export function removeCoin(state: GridState, index: number): GridState {
  if (index < 0 || index >= state.symbols.length) return state;
  return refit({ ...state, symbols: state.symbols.filter((_, i) => i !== index) });
}

export function setColumns(state: GridState, cols: number): GridState {
  const n = Math.max(1, Math.floor(cols));
  return n === state.cols ? state : refit({ ...state, cols: n });
}

export function dragColumn(state: GridState, i: number, dx: number, width: number) {
  const colFracs = dragBoundary(state.colFracs, i, dx, width);
  return colFracs ? { ...state, colFracs } : null;
}

export function dragRow(state: GridState, i: number, dy: number, height: number) {
  const rowFracs = dragBoundary(state.rowFracs, i, dy, height);
  return rowFracs ? { ...state, rowFracs } : null;
}

// ---- storage -------------------------------------------------------------------------------

export type GridStorage = Pick<Storage, "getItem" | "setItem">;

function readJson(storage: GridStorage, key: string): unknown {
  try {
    const raw = storage.getItem(key);
    return raw === null ? undefined : JSON.parse(raw);
  } catch {
    return undefined;
  }
}

function write(storage: GridStorage, key: string, value: unknown): void {
  try {
    storage.setItem(key, JSON.stringify(value));
  } catch {
    // A full or blocked storage keeps the change for this session only.
  }
}

/** A missing or unknown stored mode opens the charts. */
export function readGridMode(storage: GridStorage): GridMode {
  return readJson(storage, GRID_MODE_KEY) === "ladders" ? "ladders" : "charts";
}

export function saveGridMode(storage: GridStorage, mode: GridMode): void {
  write(storage, GRID_MODE_KEY, mode);
}

function readSymbols(value: unknown, rules: GridModeRules): string[] {
  if (!Array.isArray(value) || !value.every((s) => typeof s === "string")) {
    return [...rules.defaultSymbols];
  }
  return (value as string[]).slice(0, rules.maxCells);
}

function readCols(value: unknown, rules: GridModeRules): number {
  return typeof value === "number" && Number.isFinite(value) && value >= 1
    ? Math.floor(value)
    : rules.defaultCols;
}

/** A list with any entry that is not a finite share above 0 would draw a cell with no size or
 *  none at all, so the whole list counts as unreadable and the even split takes over. */
function readFractions(value: unknown): number[] {
  if (!Array.isArray(value)) return [];
  return value.every((f) => typeof f === "number" && Number.isFinite(f) && f > 0)
    ? (value as number[])
    : [];
}

export function loadGridState(storage: GridStorage, mode: GridMode): GridState {
  const rules = GRID_MODES[mode];
  return refit({
    mode,
    symbols: readSymbols(readJson(storage, `${rules.prefix}symbols`), rules),
    cols: readCols(readJson(storage, `${rules.prefix}cols`), rules),
    colFracs: readFractions(readJson(storage, `${rules.prefix}colFracs`)),
    rowFracs: readFractions(readJson(storage, `${rules.prefix}rowFracs`)),
  });
}

export function saveGridState(storage: GridStorage, state: GridState): void {
  const { prefix } = GRID_MODES[state.mode];
  write(storage, `${prefix}symbols`, state.symbols);
  write(storage, `${prefix}cols`, state.cols);
  write(storage, `${prefix}colFracs`, state.colFracs);
  write(storage, `${prefix}rowFracs`, state.rowFracs);
}
