// The closes the terminal did not see: at start, the Binance USD-M fills that realized a profit
// or loss since the last start (a stop or target that filled while the terminal was closed, a
// close the service's guards made) are posted to the shared journal as the rows the live feed
// posts for a close. A close the journal already holds is left alone: by its extId (the service
// and the live feed build the same one), or by the same symbol and result within a few seconds
// (a row the live feed posted with its own clock). The cursor in local storage moves on only once
// every post went through.

import { getApiToken } from "../../services/api";
import { invoke } from "../../shared/ipc";
import { serviceRequest } from "../../shared/serviceRequest";
import { takeEntrySlippage } from "../entrySlippage";
import { takePositionRisk } from "../position/positionRisk";
import {
  journalRow,
  type JournalSide,
  type LiveJournalRow,
  type TradeClosed,
} from "./sessionStats";

export const CLOSE_SYNC_KEY = "ht.closeSync.v1";

const DAY_MS = 86_400_000;
/** How far back a first start looks: the venue's own default window. */
export const FIRST_LOOK_BACK_MS = 7 * DAY_MS;
/** The widest span one income request asks for. */
const WINDOW_MS = 7 * DAY_MS;
const PAGE = 1000;
/** A journal row this near a fill's time, of the same symbol and result, is that close. */
const SAME_CLOSE_MS = 10_000;

interface IncomeRow {
  symbol: string;
  income: string;
  time: number;
  tradeId: string;
}

interface Fill {
  id: number;
  side: string;
  qty: string;
  price: string;
  commission: string;
  realizedPnl: string;
  time: number;
}

interface JournalPage {
  trades: unknown[];
  nextCursor: string | null;
}

export interface CloseSyncIo {
  invoke: <T>(command: string, args: Record<string, unknown>) => Promise<T>;
  journal: (days: number, before: string | null) => Promise<JournalPage>;
  post: (row: LiveJournalRow) => Promise<unknown>;
  storage: Pick<Storage, "getItem" | "setItem">;
  now: () => number;
}

const defaultIo: CloseSyncIo = {
  invoke: (command, args) => invoke(command, args),
  journal: async (days, before) => {
    const query = `days=${days}&limit=200${before === null ? "" : `&before=${encodeURIComponent(before)}`}`;
    const reply = (await serviceRequest(`/trades?${query}`)) as Partial<JournalPage> | undefined;
    return {
      trades: Array.isArray(reply?.trades) ? reply.trades : [],
      nextCursor: typeof reply?.nextCursor === "string" ? reply.nextCursor : null,
    };
  },
  post: (row) => serviceRequest("/trades", { method: "POST", body: JSON.stringify(row) }),
  get storage() {
    return localStorage;
  },
  now: Date.now,
};

function readSince(storage: Pick<Storage, "getItem">): number | null {
  try {
    const v: unknown = JSON.parse(storage.getItem(CLOSE_SYNC_KEY) ?? "null");
    const since = (v as { sinceMs?: unknown } | null)?.sinceMs;
    return typeof since === "number" && Number.isFinite(since) ? since : null;
  } catch {
    return null;
  }
}

const rows = <T>(reply: unknown): T[] => (Array.isArray(reply) ? (reply as T[]) : []);
const cents = (usd: number) => Math.round(usd * 100);

/** Each symbol that realized something from `since` to `now`, with its first such trade id. */
async function closedSymbols(io: CloseSyncIo, since: number, now: number) {
  const first = new Map<string, number>();
  for (let start = since; start <= now;) {
    const end = Math.min(now, start + WINDOW_MS);
    const page = rows<IncomeRow>(
      await io.invoke("binance_income", { symbol: null, startTime: start, endTime: end }),
    );
    for (const r of page) {
      const id = Number(r.tradeId);
      if (Number(r.income) === 0 || !Number.isFinite(id) || id <= 0) continue;
      first.set(r.symbol, Math.min(first.get(r.symbol) ?? id, id));
    }
    const last = page[page.length - 1];
    start =
      page.length >= PAGE && last !== undefined && last.time >= start ? last.time + 1 : end + 1;
  }
  return first;
}

/** What the journal holds from a little before `since` on. */
async function journalSince(io: CloseSyncIo, since: number, now: number) {
  const ids = new Set<string>();
  const closes: { symbol: string; cents: number; time: number }[] = [];
  const from = since - SAME_CLOSE_MS;
  const days = Math.max(1, Math.ceil((now - from) / DAY_MS) + 1);
  for (let before: string | null = null; ;) {
    const page = await io.journal(days, before);
    let older = false;
    for (const t of page.trades) {
      const r = t as Partial<LiveJournalRow>;
      if (typeof r.extId === "string") ids.add(r.extId);
      if (
        typeof r.symbol === "string" &&
        typeof r.pnlUsd === "number" &&
        typeof r.closeTime === "number"
      ) {
        closes.push({ symbol: r.symbol, cents: cents(r.pnlUsd), time: r.closeTime });
        if (r.closeTime < from) older = true;
      }
    }
    if (older || page.nextCursor === null || page.trades.length === 0) break;
    before = page.nextCursor;
  }
  return (row: LiveJournalRow) =>
    ids.has(row.extId) ||
    closes.some(
      (c) =>
        c.symbol === row.symbol &&
        c.cents === cents(row.pnlUsd) &&
        Math.abs(c.time - row.closeTime) <= SAME_CLOSE_MS,
    );
}

/** Posts the closes since the last start the journal lacks; resolves to how many it posted. A
 *  failing command or post leaves the cursor where it was, so the next start tries again. */
export async function syncMissedCloses(io: CloseSyncIo = defaultIo): Promise<number> {
  const now = io.now();
  const since = readSince(io.storage) ?? now - FIRST_LOOK_BACK_MS;
  const symbols = await closedSymbols(io, since, now);
  let posted = 0;
  if (symbols.size > 0) {
    const seen = await journalSince(io, since, now);
    for (const [symbol, firstId] of symbols) {
      for (let fromId = firstId; ;) {
        const fills = rows<Fill>(await io.invoke("binance_user_trades", { symbol, fromId }));
        for (const f of fills) {
          const rp = Number(f.realizedPnl);
          if (!(rp !== 0) || f.time < since || f.time > now) continue;
          const closed: TradeClosed = {
            symbol,
            rp,
            closeSide: f.side,
            lastFillQty: Number(f.qty),
            lastFillPrice: Number(f.price),
            avgPrice: Number(f.price),
            commission: Number(f.commission),
            ts: f.time,
          };
          const side: JournalSide = f.side === "BUY" ? "SHORT" : "LONG";
          const bare = journalRow(closed, side, null, null, null);
          if (seen(bare) || !(closed.lastFillPrice > 0)) continue;
          // As the live feed would have: the entry's records are drawn for the closed quantity.
          const entrySlip = takeEntrySlippage(symbol, closed.lastFillQty);
          const risk = takePositionRisk(
            symbol,
            closed.lastFillQty,
            closed.lastFillPrice,
            side,
            f.time,
          );
          await io.post(journalRow(closed, side, null, entrySlip, risk));
          posted += 1;
        }
        const last = fills[fills.length - 1];
        if (fills.length < PAGE || last === undefined) break;
        fromId = last.id + 1;
      }
    }
  }
  try {
    io.storage.setItem(CLOSE_SYNC_KEY, JSON.stringify({ sinceMs: now }));
  } catch {
    // Storage full or blocked: the next start looks from the cursor it can read.
  }
  return posted;
}

/** The core's answer while no Binance keys are stored. */
const NO_KEYS = "API keys are not set";

let started = false;

/** Run once by the main window after sign-in, beside the live feed. */
export function startCloseSync(): void {
  if (started || getApiToken() === null) return;
  started = true;
  syncMissedCloses().catch((e: unknown) => {
    // Without Binance keys there is no account to read back, so nothing was missed; the next
    // start with keys looks back from the stored cursor.
    if (String(e).includes(NO_KEYS)) return;
    console.warn("[journal] missed closes", e);
  });
}
