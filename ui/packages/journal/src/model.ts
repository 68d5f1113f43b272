// The journal's data rules, free of any screen: the service's rows and the open positions as the
// trades the screen shows, their tags and notes, the filters, the loading of every page, the
// figures, the calendar, the tag statistics and the CSV export.

/** One fill of a journal row, as the history sync slims Binance's. */
export interface SlimFill {
  id: number;
  side: string;
  qty: string;
  price: string;
  commission: string;
  realizedPnl: string;
  time: number;
  commissionAsset?: string;
}

/** One element of the service's `trades` list. */
export interface JournalRow {
  extId: string;
  symbol: string;
  side: "LONG" | "SHORT";
  entry?: number;
  exit?: number;
  sizeUsd?: number;
  pnlUsd?: number;
  pnlPct?: number;
  openTime?: number | null;
  closeTime?: number | null;
  holdSec?: number | null;
  rMultiple?: number | null;
  leverage?: number;
  tags?: string;
  note?: string;
  fills?: { opening?: SlimFill[]; closing?: SlimFill[] };
  /** Which account closed it; rows from before sources read as "real". */
  source?: "real" | "paper";
}

/** An open position in the exchange's position-risk shape (numbers as texts). */
export interface PositionRisk {
  symbol: string;
  positionAmt: string;
  entryPrice: string;
  markPrice: string;
  leverage: string;
  unrealizedProfit: string;
}

export interface Trade {
  id: string;
  status: "open" | "closed";
  side: "LONG" | "SHORT";
  sym: string;
  symbol: string;
  size: number;
  lev: number;
  entry: number;
  exit: number | null;
  mark: number | null;
  openTime: number | null;
  closeTime: number | null;
  postedTs: number | null;
  closedAt: string | null;
  pnlUsd: number;
  pnlPct: number;
  rMultiple: number | null;
  holdSec: number | null;
  tags: string[];
  note: string;
  openingTrades: SlimFill[];
  closingTrades: SlimFill[];
  /** Loaded from the service ("BNC"). */
  fromService: boolean;
  /** Closed by the paper account: shown as such, outside the real account's figures. */
  paper: boolean;
}

export interface Meta {
  tags: string[];
  note: string;
}
export type MetaStore = Record<string, Meta>;

export const SERVICE_META_KEY = "bnc_journal_meta";
export const POSITION_META_KEY = "hj_position_meta";
export const SOURCE_TAGS: ReadonlySet<string> = new Set(["binance", "terminal", "site"]);
export const MAX_PAGES = 25;

export type TagCategory = "setup" | "outcome" | "context" | "mistake";
const CATEGORIES: Record<Exclude<TagCategory, "context">, readonly string[]> = {
  setup: [
    "breakout",
    "cup-handle",
    "range",
    "momentum",
    "fade-pump",
    "retest",
    "reversal",
    "mean-reversion",
  ],
  outcome: ["took-profit", "stopped", "breakeven", "partial"],
  mistake: ["chased", "late-entry", "oversized", "no-stop"],
};

/** Unknown names count as context. */
export function tagCategory(tag: string): TagCategory {
  for (const [category, tags] of Object.entries(CATEGORIES)) {
    if (tags.includes(tag)) return category as TagCategory;
  }
  return "context";
}

export const PERIODS = [
  { label: "All", days: null },
  { label: "1Y", days: 365 },
  { label: "6M", days: 182 },
  { label: "3M", days: 90 },
  { label: "1M", days: 30 },
  { label: "7D", days: 7 },
] as const;
export type Period = (typeof PERIODS)[number];

export const STATUSES = ["ALL", "OPEN", "CLOSED", "WIN", "LOSS"] as const;
export type StatusFilter = (typeof STATUSES)[number];

const n = (v: unknown): number => {
  const x = typeof v === "string" ? Number(v) : v;
  return typeof x === "number" && Number.isFinite(x) ? x : 0;
};
const time = (v: unknown): number | null =>
  typeof v === "number" && Number.isFinite(v) ? v : null;

const baseSymbol = (symbol: string) => symbol.replace(/USDT$/, "");

export const isSideTag = (tag: string) => tag === "LONG" || tag === "SHORT";

/** "01 Dec 23:30": the close as the list shows it, in local time. */
export function shortTime(ms: number): string {
  return new Date(ms).toLocaleString("en-GB", {
    day: "2-digit",
    month: "short",
    hour: "2-digit",
    minute: "2-digit",
  });
}

export const splitTags = (text: string | undefined): string[] =>
  (text ?? "")
    .split(",")
    .map((t) => t.trim())
    .filter((t) => t !== "");

/** A service row as the screen shows it, with this machine's tags and note when it has them. */
export function fromRow(row: JournalRow, meta: MetaStore): Trade {
  const local = meta[row.extId];
  const entry = n(row.entry);
  const closeTime = time(row.closeTime);
  const openTime = time(row.openTime);
  const tags =
    local !== undefined && local.tags.length > 0
      ? local.tags
      : splitTags(row.tags).filter((t) => !SOURCE_TAGS.has(t));
  return withSideTag({
    id: row.extId,
    status: "closed",
    side: row.side === "SHORT" ? "SHORT" : "LONG",
    sym: baseSymbol(row.symbol),
    symbol: row.symbol,
    size: entry === 0 ? 0 : n(row.sizeUsd) / entry,
    lev: n(row.leverage) || 1,
    entry,
    exit: n(row.exit),
    mark: null,
    openTime,
    closeTime,
    postedTs: closeTime,
    closedAt: closeTime === null ? null : shortTime(closeTime),
    pnlUsd: n(row.pnlUsd),
    pnlPct: n(row.pnlPct),
    rMultiple: time(row.rMultiple),
    holdSec: time(row.holdSec) ?? heldFor(openTime, closeTime),
    tags,
    note: row.note || local?.note || "",
    openingTrades: row.fills?.opening ?? [],
    closingTrades: row.fills?.closing ?? [],
    fromService: true,
    paper: row.source === "paper",
  });
}

/** A row written without a hold time still has one when both its times are known. */
const heldFor = (open: number | null, close: number | null): number | null =>
  open === null || close === null ? null : Math.max(0, Math.round((close - open) / 1000));

export function fromPosition(p: PositionRisk, meta: MetaStore): Trade {
  const amount = n(p.positionAmt);
  const side = amount >= 0 ? "LONG" : "SHORT";
  const entry = n(p.entryPrice);
  const mark = n(p.markPrice) || entry;
  const lev = n(p.leverage) || 1;
  const id = `${p.symbol}__${side}`;
  const raw = entry === 0 ? 0 : ((mark - entry) / entry) * 100 * lev;
  return withSideTag({
    id,
    status: "open",
    side,
    sym: baseSymbol(p.symbol),
    symbol: p.symbol,
    size: Math.abs(amount),
    lev,
    entry,
    exit: null,
    mark,
    openTime: null,
    closeTime: null,
    postedTs: null,
    closedAt: null,
    pnlUsd: n(p.unrealizedProfit),
    pnlPct: side === "SHORT" ? -raw : raw,
    rMultiple: null,
    holdSec: null,
    tags: meta[id]?.tags ?? [],
    note: meta[id]?.note ?? "",
    openingTrades: [],
    closingTrades: [],
    fromService: false,
    paper: false,
  });
}

/** Every trade shows its side tag first; it is never stored. */
function withSideTag(t: Trade): Trade {
  const rest = t.tags.filter((x) => !isSideTag(x));
  return { ...t, tags: [t.side, ...rest] };
}

/** Open positions first, then the service's rows. */
export function mergeTrades(
  rows: readonly JournalRow[],
  positions: readonly PositionRisk[],
  serviceMeta: MetaStore,
  positionMeta: MetaStore,
): Trade[] {
  return [
    ...positions.map((p) => fromPosition(p, positionMeta)),
    ...rows.map((r) => fromRow(r, serviceMeta)),
  ];
}

/** The time a trade is ordered and aged by. */
export const tradeTs = (t: Trade): number | null => t.closeTime ?? t.postedTs ?? t.openTime;

export interface Filters {
  status: StatusFilter;
  tag: string | null;
  search: string;
  /** Closed trades older than this are hidden; null shows every age. */
  since: number | null;
}

export function filterTrades(trades: readonly Trade[], f: Filters): Trade[] {
  const q = f.search.trim().toUpperCase();
  return trades
    .filter((t) => {
      if (f.status === "OPEN" && t.status !== "open") return false;
      if (f.status === "CLOSED" && t.status !== "closed") return false;
      if (f.status === "WIN" && !(t.pnlUsd > 0)) return false;
      if (f.status === "LOSS" && !(t.pnlUsd < 0)) return false;
      if (f.tag !== null && !t.tags.includes(f.tag)) return false;
      if (q !== "" && !t.sym.toUpperCase().includes(q) && !t.symbol.toUpperCase().includes(q)) {
        return false;
      }
      if (f.since !== null && t.status === "closed") {
        const ts = tradeTs(t);
        if (ts !== null && ts < f.since) return false;
      }
      return true;
    })
    .sort((a, b) => sortTs(b) - sortTs(a));
}

// Newest first; an open position without an opening time floats to the top, a closed trade
// without any time sinks to the bottom.
const sortTs = (t: Trade): number =>
  tradeTs(t) ?? (t.status === "open" ? Number.POSITIVE_INFINITY : 0);

export const periodSince = (p: Period, now: number): number | null =>
  p.days === null ? null : now - p.days * 86_400_000;

export interface Figures {
  closed: number;
  wins: number;
  losses: number;
  realized: number;
  winRate: number;
  /** Paper closes, counted in none of the above. */
  paper: number;
}

/** The real account's closed trades: paper closes stay out of every figure. */
const realClosed = (trades: readonly Trade[]): Trade[] =>
  trades.filter((t) => t.status === "closed" && !t.paper);

export function figures(trades: readonly Trade[]): Figures {
  const closed = realClosed(trades);
  const wins = closed.filter((t) => t.pnlUsd > 0).length;
  return {
    closed: closed.length,
    wins,
    losses: closed.filter((t) => t.pnlUsd < 0).length,
    realized: closed.reduce((s, t) => s + t.pnlUsd, 0),
    winRate: closed.length === 0 ? 0 : (wins / closed.length) * 100,
    paper: trades.filter((t) => t.paper).length,
  };
}

export function knownTags(trades: readonly Trade[], serviceMeta: MetaStore): string[] {
  const all = new Set<string>();
  for (const t of trades) for (const tag of t.tags) all.add(tag);
  for (const m of Object.values(serviceMeta)) for (const tag of m.tags) all.add(tag);
  return [...all].sort();
}

export type Api = (path: string, init?: { method?: string; body?: unknown }) => Promise<unknown>;

/** Every page of the last year, newest first; at most 25 requests. */
export async function loadRows(api: Api): Promise<JournalRow[]> {
  const rows: JournalRow[] = [];
  let cursor: string | null = null;
  for (let page = 0; page < MAX_PAGES; page++) {
    const path: string =
      "/trades?days=365&limit=200" + (cursor === null ? "" : "&before=" + cursor);
    const reply = (await api(path)) as { trades?: unknown; nextCursor?: unknown } | undefined;
    const list = Array.isArray(reply?.trades) ? (reply.trades as JournalRow[]) : [];
    rows.push(...list.filter((r) => typeof r?.extId === "string"));
    const next = reply?.nextCursor;
    if (typeof next !== "string" || next === "") break;
    cursor = next;
  }
  return rows;
}

/** The body of a PATCH: only what changed, the side tag left out. */
export function patchBody(
  before: Trade,
  tags: readonly string[],
  note: string,
): { tags?: string; note?: string } {
  const body: { tags?: string; note?: string } = {};
  const stored = tags.filter((t) => !isSideTag(t));
  const was = before.tags.filter((t) => !isSideTag(t));
  if (stored.join(",") !== was.join(",")) body.tags = stored.join(",");
  if (note !== before.note) body.note = note;
  return body;
}

/** Under a minute "45s", under an hour "12m", else "3h 5m". */
export function fmtHold(sec: number): string {
  if (sec < 60) return `${Math.round(sec)}s`;
  if (sec < 3600) return `${Math.round(sec / 60)}m`;
  const h = Math.floor(sec / 3600);
  return `${h}h ${Math.round((sec - h * 3600) / 60)}m`;
}

export const signed = (v: number, digits = 2) => (v >= 0 ? "+" : "") + v.toFixed(digits);

/** "+1.50R", "+0.00R" for a break-even close, "—" when the trade had no initial stop. */
export const fmtR = (r: number | null) => (r === null ? "—" : signed(r) + "R");

// ---- calendar ----

export interface Day {
  key: string;
  sum: number;
  count: number;
  wins: number;
  trades: Trade[];
}

/** "2024-03-09" of a local calendar day. */
export const dayKey = (d: Date) =>
  `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;

/** The real account's closed trades by the local day they closed on. */
export function groupByDay(trades: readonly Trade[]): Map<string, Day> {
  const days = new Map<string, Day>();
  for (const t of realClosed(trades)) {
    if (t.closeTime === null) continue;
    const key = dayKey(new Date(t.closeTime));
    const day = days.get(key) ?? { key, sum: 0, count: 0, wins: 0, trades: [] };
    day.sum += t.pnlUsd;
    day.count += 1;
    if (t.pnlUsd > 0) day.wins += 1;
    day.trades.push(t);
    days.set(key, day);
  }
  return days;
}

/** Six weeks from the Monday on or before the month's first day. */
export function monthGrid(year: number, month: number): Date[] {
  const first = new Date(year, month, 1);
  const back = (first.getDay() + 6) % 7;
  return Array.from({ length: 42 }, (_, i) => new Date(year, month, 1 - back + i));
}

/** Tint strength of a day: stronger with the sum against the month's largest. */
export const dayStrength = (sum: number, largest: number) =>
  Math.min(0.5, 0.12 + (Math.abs(sum) / Math.max(1, largest)) * 0.4);

// ---- tag statistics ----

export interface TagStat {
  tag: string;
  count: number;
  wins: number;
  losses: number;
  total: number;
  winRate: number;
}

export function tagStats(trades: readonly Trade[]): TagStat[] {
  const by = new Map<string, TagStat>();
  for (const t of realClosed(trades)) {
    for (const tag of t.tags) {
      const s = by.get(tag) ?? { tag, count: 0, wins: 0, losses: 0, total: 0, winRate: 0 };
      s.count += 1;
      if (t.pnlUsd > 0) s.wins += 1;
      if (t.pnlUsd < 0) s.losses += 1;
      s.total += t.pnlUsd;
      by.set(tag, s);
    }
  }
  return [...by.values()]
    .map((s) => ({ ...s, winRate: (s.wins / s.count) * 100 }))
    .sort((a, b) => b.total - a.total);
}

// ---- CSV ----

export const CSV_HEADER =
  "symbol,side,status,size,leverage,entry,exit,pnl_usd,pnl_pct,open_time,close_time,tags,note";

/** A cell: quoted when it holds a quote, comma, line feed or semicolon; a text that a
 *  spreadsheet would run as a formula gets a leading apostrophe. Numbers stay numbers. */
export function csvCell(value: string | number | null): string {
  if (value === null) return "";
  if (typeof value === "number") return String(value);
  let text = value;
  if (/^[=+\-@\t\r]/.test(text)) text = "'" + text;
  return /[",\n;]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

const iso = (ms: number | null) => (ms === null ? "" : new Date(ms).toISOString());

export function toCsv(trades: readonly Trade[]): string {
  const lines = trades.map((t) =>
    [
      csvCell(t.symbol || t.sym),
      csvCell(t.side),
      csvCell(t.status),
      csvCell(t.size),
      csvCell(t.lev),
      csvCell(t.entry),
      csvCell(t.exit),
      t.pnlUsd.toFixed(2),
      t.pnlPct.toFixed(2),
      csvCell(iso(t.openTime)),
      csvCell(iso(t.closeTime ?? t.postedTs)),
      csvCell(t.tags.join("|")),
      csvCell(t.note),
    ].join(","),
  );
  return "\ufeff" + [CSV_HEADER, ...lines].join("\n");
}

export const csvFileName = (now: Date) =>
  `halvern_journal_${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}-${String(now.getDate()).padStart(2, "0")}.csv`;

// ---- local stores ----

export function readMeta(storage: Pick<Storage, "getItem">, key: string): MetaStore {
  try {
    const v: unknown = JSON.parse(storage.getItem(key) ?? "{}");
    if (typeof v !== "object" || v === null || Array.isArray(v)) return {};
    const out: MetaStore = {};
    for (const [id, m] of Object.entries(v as Record<string, unknown>)) {
      if (typeof m !== "object" || m === null) continue;
      const { tags, note } = m as Record<string, unknown>;
      out[id] = {
        tags: Array.isArray(tags) ? tags.filter((t): t is string => typeof t === "string") : [],
        note: typeof note === "string" ? note : "",
      };
    }
    return out;
  } catch {
    return {};
  }
}

export function writeMeta(storage: Pick<Storage, "setItem">, key: string, meta: MetaStore): void {
  try {
    storage.setItem(key, JSON.stringify(meta));
  } catch {
    // The edit lives in memory for this screen.
  }
}
