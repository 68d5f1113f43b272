// Trade ideas shared on the service: their shapes as the terminal reads them, the card's outcome,
// the plan's reward-to-risk, the locally saved ideas and the markup conversion. Everything the
// service sends is outside input: read member by member, never trusted for its type.

import type { SituationHint } from "../../services/situation";
import {
  POINTS_OF,
  parseDrawing,
  type Drawing,
  type DrawingMap,
  type DrawTool,
} from "../chart/drawings/drawingStore";

export const TOP_TRADER_MIN = 50;
export const TOP_TRADER_ELITE = 10;
export const MAX_CARDS = 120;
export const PAGE = 10;
export const MAX_TARGETS = 5;
export const PRESET_TAGS = [
  "long",
  "short",
  "breakout",
  "bounce off zone",
  "trend change",
  "trend continuation",
] as const;
export const FAVORITES_KEY = "ht.situations.favorites";

export interface SituationResult {
  status?: string;
  result?: string | null;
  realizedR?: number | null;
  pnlPct?: number | null;
  closeReason?: string | null;
  enteredTs?: number | string | null;
  closedTs?: number | string | null;
  tpsHit?: number | null;
}

export interface Situation {
  id: string;
  symbol: string;
  side: "LONG" | "SHORT";
  entry: number;
  sl: number | null;
  tp: number | null;
  tps?: number[];
  rr?: number;
  title: string;
  summary: string;
  source: "USER" | "SYSTEM";
  setupKind: string | null;
  systemScore?: number | null;
  authorId: string;
  author: string;
  authorRole?: string;
  avatarSeed: number;
  postedTs: number | string;
  result: SituationResult | null;
  current: number | null;
  venue?: string;
  tags: string[];
  reactions: { up: number; down: number };
  myVote: number;
  commentsCount: number;
  isPublic: boolean;
  savedDrawings?: unknown;
  indicators?: unknown;
}

export interface SituationOutcome {
  status: "pending" | "open" | "closed";
  entered: boolean;
  tpsHit: number;
  result: string | null;
  pnlPct: number | null;
  enteredTs: number | null;
  closedTs: number | null;
  lastPrice: null;
}

export interface SituationComment {
  id: string;
  text: string;
  author: string;
  authorRole?: string;
  avatarSeed: number;
  ts: number;
  pending?: boolean;
}

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const str = (v: unknown, fallback = ""): string => (typeof v === "string" ? v : fallback);
const obj = (v: unknown): Record<string, unknown> | null =>
  typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;

function numbers(v: unknown): number[] {
  return Array.isArray(v) ? v.map(num).filter((x): x is number => x !== null) : [];
}

/** One idea from the service, or null when it lacks what a card needs. */
export function readSituation(raw: unknown): Situation | null {
  const r = obj(raw);
  if (!r) return null;
  const id = str(r.id);
  const symbol = str(r.symbol);
  const entry = num(r.entry);
  if (id === "" || symbol === "" || entry === null) return null;
  const reactions = obj(r.reactions);
  const res = obj(r.result);
  const s: Situation = {
    id,
    symbol,
    side: r.side === "SHORT" ? "SHORT" : "LONG",
    entry,
    sl: num(r.sl),
    tp: num(r.tp),
    tps: numbers(r.tps),
    title: str(r.title),
    summary: str(r.summary),
    source: r.source === "SYSTEM" ? "SYSTEM" : "USER",
    setupKind: typeof r.setupKind === "string" ? r.setupKind : null,
    systemScore: num(r.systemScore),
    authorId: str(r.authorId),
    author: str(r.author),
    authorRole: str(r.authorRole),
    avatarSeed: num(r.avatarSeed) ?? 0,
    postedTs: typeof r.postedTs === "string" ? r.postedTs : (num(r.postedTs) ?? 0),
    result: res ? (res as SituationResult) : null,
    current: num(r.current),
    venue: str(r.venue, "binance"),
    tags: Array.isArray(r.tags) ? r.tags.filter((t): t is string => typeof t === "string") : [],
    reactions: { up: num(reactions?.up) ?? 0, down: num(reactions?.down) ?? 0 },
    myVote: num(r.myVote) ?? 0,
    commentsCount: num(r.commentsCount) ?? 0,
    isPublic: r.isPublic !== false,
    savedDrawings: r.savedDrawings,
    indicators: r.indicators,
  };
  const rr = num(r.rr);
  if (rr !== null) s.rr = rr;
  return s;
}

export function readSituations(raw: unknown): Situation[] {
  const list = obj(raw)?.situations;
  if (!Array.isArray(list)) return [];
  return list.map(readSituation).filter((s): s is Situation => s !== null);
}

export function readComment(raw: unknown): SituationComment | null {
  const r = obj(raw);
  if (!r) return null;
  const id = r.id === undefined || r.id === null ? "" : String(r.id);
  if (id === "") return null;
  return {
    id,
    text: str(r.text),
    author: str(r.author),
    authorRole: str(r.authorRole),
    avatarSeed: num(r.avatarSeed) ?? 0,
    ts: num(r.ts) ?? 0,
  };
}

export const isOpen = (s: Pick<Situation, "result">): boolean =>
  !s.result?.status || s.result.status === "open";

export function situationTs(s: Pick<Situation, "postedTs">): number {
  const t = typeof s.postedTs === "number" ? s.postedTs : Date.parse(s.postedTs);
  return Number.isFinite(t) ? t : 0;
}

export function fmtPrice(v: number | null | undefined): string {
  if (v === null || v === undefined || !Number.isFinite(v)) return "—";
  const d = Math.abs(v) >= 100 ? 2 : Math.abs(v) >= 1 ? 4 : 6;
  return v.toLocaleString("en-US", { minimumFractionDigits: d, maximumFractionDigits: d });
}

const timeOf = (v: unknown): number | null => {
  if (typeof v === "number") return Number.isFinite(v) ? v : null;
  if (typeof v === "string" && v !== "") {
    const n = Number(v);
    if (Number.isFinite(n)) return n;
    const t = Date.parse(v);
    return Number.isFinite(t) ? t : null;
  }
  return null;
};

export function outcomeFromServer(r: SituationResult | null | undefined): SituationOutcome | null {
  if (!r || !r.status) return null;
  const noEntry = r.closeReason === "NO_ENTRY" || r.closeReason === "NO_DATA";
  const enteredTs = timeOf(r.enteredTs);
  const status: SituationOutcome["status"] =
    r.status === "open" && enteredTs === null
      ? "pending"
      : r.status === "closed"
        ? "closed"
        : "open";
  return {
    status,
    entered: enteredTs !== null && !noEntry,
    tpsHit: num(r.tpsHit) ?? 0,
    result: noEntry ? "NO_ENTRY" : (r.result ?? null),
    pnlPct: num(r.pnlPct),
    enteredTs,
    closedTs: timeOf(r.closedTs),
    lastPrice: null,
  };
}

/** The mean reward-to-risk over the targets; null without a stop on the losing side. */
export function computeAvgRR(
  entry: number | null,
  sl: number | null,
  tps: readonly number[],
  side: "LONG" | "SHORT",
): number | null {
  if (entry === null || sl === null || tps.length === 0) return null;
  const risk = side === "LONG" ? entry - sl : sl - entry;
  if (!(risk > 0)) return null;
  let sum = 0;
  for (const t of tps) sum += side === "LONG" ? (t - entry) / risk : (entry - t) / risk;
  return sum / tps.length;
}

export function fmtRR(rr: number | null | undefined): string {
  return rr === null || rr === undefined || !Number.isFinite(rr) ? "—" : rr.toFixed(2);
}

/** A plan field counts only when it is not blank and reads as a finite number. */
export function fieldNumber(text: string): number | null {
  if (text.trim() === "") return null;
  const v = Number(text);
  return Number.isFinite(v) ? v : null;
}

export function toHint(s: Situation): SituationHint {
  const hint: SituationHint = {
    symbol: s.symbol,
    side: s.side,
    entry: s.entry,
    sl: s.sl,
    tp: s.tp,
    tps: s.tps ?? [],
  };
  if (s.rr !== undefined) hint.rr = s.rr;
  const result = s.result?.result;
  if (typeof result === "string") hint.result = result;
  return hint;
}

// ---- Saved ideas ---------------------------------------------------------------------------

let favorites: Set<string> | null = null;
const favListeners = new Set<() => void>();

function loadFavorites(): Set<string> {
  if (favorites) return favorites;
  favorites = new Set();
  try {
    const raw: unknown = JSON.parse(localStorage.getItem(FAVORITES_KEY) ?? "[]");
    if (Array.isArray(raw)) for (const id of raw) if (typeof id === "string") favorites.add(id);
  } catch {
    // A broken entry reads as no saved ideas.
  }
  return favorites;
}

export function isFavorited(id: string): boolean {
  return loadFavorites().has(id);
}

export function toggleFavorite(id: string): void {
  const set = loadFavorites();
  if (set.has(id)) set.delete(id);
  else set.add(id);
  try {
    localStorage.setItem(FAVORITES_KEY, JSON.stringify([...set]));
  } catch {
    // The set stays for this session even when storage refuses it.
  }
  for (const l of [...favListeners]) l();
}

export function subscribeFavorites(listener: () => void): () => void {
  favListeners.add(listener);
  return () => favListeners.delete(listener);
}

/** Forgets the loaded set (tests start from storage). */
export function reloadFavorites(): void {
  favorites = null;
}

// ---- Markup --------------------------------------------------------------------------------

const NAME_OF: Readonly<Record<DrawTool, string>> = {
  line: "trendLine",
  ray: "ray",
  arrow: "arrow",
  rect: "rect",
  triangle: "triangle",
  text: "text",
  horizontal: "horizontal",
  alert: "alert",
  fib: "fib",
};
const TOOL_OF: Readonly<Record<string, DrawTool>> = Object.fromEntries(
  Object.entries(NAME_OF).map(([tool, name]) => [name, tool as DrawTool]),
);

/** The markup in the service's form: an author's alerts are private and never leave. */
export function toSiteDrawings(drawings: readonly Drawing[]): Record<string, unknown>[] {
  return drawings
    .filter((d) => d.tool !== "alert")
    .map((d) => {
      const out: Record<string, unknown> = { ...d, name: NAME_OF[d.tool] };
      delete out.tool;
      delete out.alertOn;
      return out;
    });
}

export function fromSiteDrawings(raw: unknown): Drawing[] {
  if (!Array.isArray(raw)) return [];
  const out: Drawing[] = [];
  raw.forEach((item, i) => {
    const r = obj(item);
    if (!r || typeof r.name !== "string" || r.name === "alert") return;
    const tool = Object.prototype.hasOwnProperty.call(TOOL_OF, r.name) ? TOOL_OF[r.name] : null;
    if (!tool || !Array.isArray(r.points) || r.points.length !== POINTS_OF[tool]) return;
    const rest: Record<string, unknown> = { ...r, tool };
    delete rest.name;
    delete rest.alertOn;
    if (typeof rest.id !== "string") rest.id = `site-${i}`;
    const d = parseDrawing(rest);
    if (d) out.push(d);
  });
  return out;
}

const SITE_STUDIES = ["FRVP", "RSI", "SmartWalls", "PivotSR", "Accum", "GlobalSR", "ATR"] as const;

export function toSiteIndicators(v: { frvp: boolean; globalLevels: boolean }) {
  const out: Record<(typeof SITE_STUDIES)[number], boolean> = Object.fromEntries(
    SITE_STUDIES.map((k) => [k, false]),
  ) as Record<(typeof SITE_STUDIES)[number], boolean>;
  out.FRVP = v.frvp;
  out.GlobalSR = v.globalLevels;
  return out;
}

export function fromSiteIndicators(raw: unknown): { frvp: boolean; globalLevels: boolean } {
  const r = obj(raw);
  return { frvp: r?.FRVP === true, globalLevels: r?.GlobalSR === true };
}

export interface AuthorMarkup {
  drawings: Drawing[];
  studies: { frvp: boolean; globalLevels: boolean };
}

/** The author's chart as the terminal draws it: the markup it knows and the two studies it maps.
 *  Null when the idea carries neither, so the light candle chart stands in. */
export function authorMarkup(
  s: Pick<Situation, "savedDrawings" | "indicators">,
): AuthorMarkup | null {
  const drawings = fromSiteDrawings(s.savedDrawings);
  const studies = fromSiteIndicators(s.indicators);
  if (drawings.length === 0 && !studies.frvp && !studies.globalLevels) return null;
  return { drawings, studies };
}

/** The isolated drawing store's first contents: the markup under the symbol it was drawn on. */
export function seedDrawings(symbol: string, drawings: readonly Drawing[]): DrawingMap {
  return drawings.length === 0 ? {} : { [symbol]: [...drawings] };
}

// ---- Feed ----------------------------------------------------------------------------------

/** Authors whose net votes on public ideas reach the bar, best first, the first ten. */
export function topTraders(list: readonly Situation[]): { authorId: string; score: number }[] {
  const score = new Map<string, number>();
  for (const s of list) {
    if (!s.isPublic || s.authorId === "") continue;
    score.set(s.authorId, (score.get(s.authorId) ?? 0) + s.reactions.up - s.reactions.down);
  }
  return [...score]
    .filter(([, v]) => v >= TOP_TRADER_MIN)
    .sort((a, b) => b[1] - a[1])
    .slice(0, TOP_TRADER_ELITE)
    .map(([authorId, v]) => ({ authorId, score: v }));
}

/** The vote a press gives (pressing the same button again withdraws) and the counts at once. */
export function applyVote(
  s: Pick<Situation, "myVote" | "reactions">,
  pressed: 1 | -1,
): { value: number; reactions: { up: number; down: number } } {
  const value = s.myVote === pressed ? 0 : pressed;
  const r = { ...s.reactions };
  if (s.myVote === 1) r.up = Math.max(0, r.up - 1);
  if (s.myVote === -1) r.down = Math.max(0, r.down - 1);
  if (value === 1) r.up += 1;
  if (value === -1) r.down += 1;
  return { value, reactions: r };
}

export interface FeedFilters {
  status: "all" | "open" | "closed";
  side: "both" | "LONG" | "SHORT";
  setup: string;
  search: string;
  tag: string;
}

export const NO_FILTERS: FeedFilters = {
  status: "all",
  side: "both",
  setup: "",
  search: "",
  tag: "",
};

export function filterFeed(list: readonly Situation[], f: FeedFilters): Situation[] {
  const q = f.search.trim().toUpperCase();
  return list
    .filter(
      (s) =>
        (f.status === "all" || (f.status === "open") === isOpen(s)) &&
        (f.side === "both" || s.side === f.side) &&
        (f.setup === "" || s.setupKind === f.setup) &&
        (q === "" || s.symbol.includes(q)) &&
        (f.tag === "" || s.tags.includes(f.tag)),
    )
    .sort((a, b) => situationTs(b) - situationTs(a));
}

/** The symbol "+ New idea" opens with. */
export function newIdeaSymbol(search: string): string {
  const q = search.trim().toUpperCase();
  return q === "" ? "BTCUSDT" : `${q}USDT`;
}

export function tagColourIndex(tag: string): number {
  let h = 0;
  for (let i = 0; i < tag.length; i++) h = (h * 17 + tag.charCodeAt(i)) >>> 0;
  return h % 5;
}

export function sinceText(ms: number): { key: string; n: number } {
  const m = Math.floor(Math.max(0, ms) / 60000);
  if (m < 1) return { key: "just now", n: 0 };
  if (m < 60) return { key: "{n}m ago", n: m };
  const h = Math.floor(m / 60);
  if (h < 24) return { key: "{n}h ago", n: h };
  return { key: "{n}d ago", n: Math.floor(h / 24) };
}

/** Signed distance from the price now to the entry, in percent. */
export function distToEntry(entry: number, now: number): number | null {
  return now > 0 ? ((entry - now) / now) * 100 : null;
}
