// The chart drawings of every symbol: one JSON object (symbol → list of drawings) under
// "ht.chart.drawings", shared by every chart window of the machine and shown by the ladders. A
// store per window: every change is written at once and published to the ladders; another
// window's write reloads the whole map. An isolated store (the situation editor) starts from a
// copy, never writes, never listens and never publishes.

import { publishDrawings } from "../../ladder/drawingsFeed";

export const DRAWINGS_KEY = "ht.chart.drawings";
export const UNDO_DEPTH = 30;

export type DrawTool =
  "line" | "ray" | "arrow" | "rect" | "triangle" | "text" | "horizontal" | "alert" | "fib";

export interface DrawPoint {
  /** Seconds. */
  ts: number;
  price: number;
}

export interface Drawing {
  id: string;
  tool: DrawTool;
  points: DrawPoint[];
  timeframe?: string;
  text?: string;
  label?: string;
  alertOn?: boolean;
  color?: string;
  labelPos?: { fx: number; fy: number };
}

export type DrawingMap = Readonly<Record<string, readonly Drawing[]>>;

type UndoEntry =
  | { kind: "add"; symbol: string; drawing: Drawing }
  | { kind: "remove"; symbol: string; drawing: Drawing; index: number }
  | { kind: "clearAll"; symbol: string; drawings: readonly Drawing[] };

/** How many points each tool holds. */
export const POINTS_OF: Readonly<Record<DrawTool, number>> = {
  line: 2,
  ray: 2,
  arrow: 2,
  rect: 2,
  fib: 2,
  triangle: 3,
  text: 1,
  horizontal: 1,
  alert: 1,
};

/** "draw-", the creation time in ms, "-" and five random base-36 characters. */
export function newDrawingId(now = Date.now(), random = Math.random): string {
  let tail = "";
  for (let i = 0; i < 5; i++) tail += Math.floor(random() * 36).toString(36);
  return `draw-${now}-${tail}`;
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const optString = (v: unknown) => v === undefined || typeof v === "string";

/** One stored record, or null when it is malformed (that record alone is dropped). */
export function parseDrawing(raw: unknown): Drawing | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.id !== "string" || typeof r.tool !== "string") return null;
  if (!Object.prototype.hasOwnProperty.call(POINTS_OF, r.tool)) return null;
  const tool = r.tool as DrawTool;
  if (!Array.isArray(r.points) || r.points.length !== POINTS_OF[tool]) return null;
  const points: DrawPoint[] = [];
  for (const p of r.points as unknown[]) {
    const q = p as Record<string, unknown> | null;
    if (q === null || typeof q !== "object" || !finite(q.ts) || !finite(q.price)) return null;
    points.push({ ts: q.ts, price: q.price });
  }
  if (![r.timeframe, r.text, r.label, r.color].every(optString)) return null;
  const d: Drawing = { id: r.id, tool, points };
  if (typeof r.timeframe === "string") d.timeframe = r.timeframe;
  if (typeof r.text === "string") d.text = r.text;
  if (typeof r.label === "string") d.label = r.label;
  if (typeof r.color === "string") d.color = r.color;
  if (r.alertOn === true) d.alertOn = true;
  const lp = r.labelPos as Record<string, unknown> | undefined;
  if (lp && typeof lp === "object" && finite(lp.fx) && finite(lp.fy)) {
    d.labelPos = { fx: lp.fx, fy: lp.fy };
  }
  return d;
}

/** The stored map; a malformed record is dropped alone, so that the next write never erases the
 *  other symbols' drawings. Text that is not a JSON object reads as empty. */
export function parseDrawings(text: string | null): Record<string, Drawing[]> {
  if (text === null) return {};
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return {};
  }
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return {};
  const out: Record<string, Drawing[]> = {};
  for (const [symbol, list] of Object.entries(raw as Record<string, unknown>)) {
    if (!Array.isArray(list)) continue;
    const kept = list.map(parseDrawing).filter((d): d is Drawing => d !== null);
    if (kept.length > 0) out[symbol] = kept;
  }
  return out;
}

export interface DrawingStoreEnv {
  storage: Pick<Storage, "getItem" | "setItem"> | null;
  /** Subscribes to other windows' storage changes; answers the release. */
  onStorage: (listener: (key: string | null) => void) => () => void;
  publish: (map: DrawingMap) => void;
}

export const windowDrawingEnv: DrawingStoreEnv = {
  storage: typeof localStorage === "undefined" ? null : localStorage,
  onStorage: (listener) => {
    const handler = (e: StorageEvent) => listener(e.key);
    window.addEventListener("storage", handler);
    return () => window.removeEventListener("storage", handler);
  },
  publish: publishDrawings,
};

function read(env: DrawingStoreEnv): Record<string, Drawing[]> {
  try {
    return parseDrawings(env.storage?.getItem(DRAWINGS_KEY) ?? null);
  } catch {
    return {};
  }
}

export class DrawingStore {
  private map: DrawingMap;
  private undo: UndoEntry[] = [];
  private readonly listeners = new Set<() => void>();
  private release: (() => void) | null = null;
  private users = 0;
  private writeFailed = false;

  constructor(
    readonly isolated: boolean,
    private readonly env: DrawingStoreEnv = windowDrawingEnv,
    initial?: DrawingMap,
  ) {
    this.map = initial !== undefined ? { ...initial } : read(env);
  }

  /** Starts following other windows (not in isolated mode) for one user of the store (the
   *  window's charts share it); answers that user's release. */
  start(): () => void {
    if (this.isolated) return () => {};
    this.users += 1;
    if (this.release === null) {
      this.release = this.env.onStorage((key) => {
        // A cleared storage reports no key.
        if (key !== null && key !== DRAWINGS_KEY) return;
        this.map = read(this.env);
        this.changed(false);
      });
      this.env.publish(this.map);
    }
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.users -= 1;
      if (this.users === 0) {
        this.release?.();
        this.release = null;
      }
    };
  }

  getDrawings = (): DrawingMap => this.map;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  get canUndo(): boolean {
    return this.undo.length > 0;
  }

  /** Adds a drawing; one of the same id is replaced and moved to the end. */
  addDrawing = (symbol: string, drawing: Drawing): void => {
    const rest = (this.map[symbol] ?? []).filter((d) => d.id !== drawing.id);
    this.set(symbol, [...rest, drawing]);
    this.remember({ kind: "add", symbol, drawing });
  };

  /** Moves a drawing's points and patches its fields; not undoable. */
  updateDrawing = (
    symbol: string,
    id: string,
    points: DrawPoint[],
    patch: Partial<Omit<Drawing, "id" | "tool" | "points">> = {},
  ): void => {
    const list = this.map[symbol];
    if (!list?.some((d) => d.id === id)) return;
    this.set(
      symbol,
      list.map((d) => (d.id === id ? { ...d, ...patch, points } : d)),
    );
  };

  /** Removes a drawing; answers whether it was there. */
  removeDrawing = (symbol: string, id: string): boolean => {
    const list = this.map[symbol] ?? [];
    const index = list.findIndex((d) => d.id === id);
    if (index < 0) return false;
    this.set(
      symbol,
      list.filter((d) => d.id !== id),
    );
    this.remember({ kind: "remove", symbol, drawing: list[index]!, index });
    return true;
  };

  /** Takes a fired one-shot drawing out. The stored map is read first (unless the last write
   *  failed and memory holds more than storage), so a drawing another window already took is not
   *  taken, and fired, twice; answers whether it was still there. */
  consumeDrawing = (symbol: string, id: string): boolean => {
    if (!this.isolated && !this.writeFailed && this.env.storage !== null) {
      this.map = read(this.env);
      if (this.removeDrawing(symbol, id)) return true;
      this.changed(false);
      return false;
    }
    return this.removeDrawing(symbol, id);
  };

  clearDrawings = (symbol: string): void => {
    const list = this.map[symbol] ?? [];
    if (list.length === 0) return;
    this.set(symbol, []);
    this.remember({ kind: "clearAll", symbol, drawings: list });
  };

  /** Takes back the last add, remove or clear. */
  undoDrawing = (): void => {
    const last = this.undo.pop();
    if (last === undefined) return;
    const list = this.map[last.symbol] ?? [];
    if (last.kind === "add") {
      this.set(
        last.symbol,
        list.filter((d) => d.id !== last.drawing.id),
      );
    } else if (last.kind === "remove") {
      const next = [...list];
      next.splice(Math.min(last.index, next.length), 0, last.drawing);
      this.set(last.symbol, next);
    } else {
      this.set(last.symbol, [...last.drawings, ...list]);
    }
  };

  private remember(entry: UndoEntry): void {
    this.undo.push(entry);
    if (this.undo.length > UNDO_DEPTH) this.undo.shift();
  }

  private set(symbol: string, list: readonly Drawing[]): void {
    const next: Record<string, readonly Drawing[]> = { ...this.map };
    if (list.length === 0) delete next[symbol];
    else next[symbol] = list;
    this.map = next;
    this.changed(true);
  }

  private changed(write: boolean): void {
    if (!this.isolated) {
      if (write) {
        try {
          this.env.storage?.setItem(DRAWINGS_KEY, JSON.stringify(this.map));
          this.writeFailed = false;
        } catch {
          this.writeFailed = true;
          // Storage full or refused: the drawings live on in memory until the window closes.
        }
      }
      this.env.publish(this.map);
    }
    for (const l of [...this.listeners]) l();
  }
}
