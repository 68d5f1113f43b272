// The global support and resistance levels a chart has selected, published for the ladder, and
// the tag a ladder row shows for the levels inside it.

export type LevelTimeframe = "W1" | "D1" | "H4" | "H1" | "M15" | "M5";

/** The fields of a selected chart level the ladder reads; the chart's own record carries more. */
export interface FeedLevel {
  price: number;
  touches: number;
  type: "support" | "resistance";
  tf: LevelTimeframe;
  /** The strongest level of its timeframe. */
  key: boolean;
}

export interface RowLevelTag {
  tag: string;
  resistance: boolean;
  key: boolean;
}

/** Strongest first. */
const TIMEFRAMES: readonly LevelTimeframe[] = ["W1", "D1", "H4", "H1", "M15", "M5"];

const levels = new Map<string, readonly FeedLevel[]>();
const listeners = new Set<() => void>();

/** The last publisher of a symbol wins; an empty list removes the symbol's levels. */
export function publishGlobalLevels(symbol: string, list: readonly FeedLevel[]): void {
  if (list.length === 0) {
    if (!levels.has(symbol)) return;
    levels.delete(symbol);
  } else {
    levels.set(symbol, list);
  }
  for (const l of [...listeners]) l();
}

export function getGlobalLevels(symbol: string): readonly FeedLevel[] {
  return levels.get(symbol) ?? [];
}

export function subscribeGlobalLevels(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The levels within half a step of a row's price as one tag, for example "D1·H4 R×5". */
export function levelsInRow(
  list: readonly FeedLevel[],
  price: number,
  step: number,
): RowLevelTag | null {
  const hits = list.filter((l) => Math.abs(l.price - price) < step / 2);
  if (hits.length === 0) return null;
  const tfs = TIMEFRAMES.filter((tf) => hits.some((h) => h.tf === tf)).join("·");
  const touches = Math.max(...hits.map((h) => h.touches));
  const resistance = 2 * hits.filter((h) => h.type === "resistance").length >= hits.length;
  const key = hits.some((h) => h.key);
  return { tag: `${tfs} ${resistance ? "R" : "S"}×${touches}`, resistance, key };
}
