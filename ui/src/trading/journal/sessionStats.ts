// The live road of the closed-trade journal: every realized-profit fill the core reports as
// `tradeClosed` becomes one row of the shared journal on the maker's service, with the slippage,
// R multiple and hold time this terminal captured at entry. The main window alone runs it, so a
// close is posted once however many windows are open; the service upserts by extId, so a repeat
// of the same event is harmless.

import { getApiToken } from "../../services/api";
import { playFillSound, playRejectSound } from "../../services/soundPlayback";
import { getUiPrefs } from "../../prefs/uiPrefs";
import { listen } from "../../shared/ipc";
import { serviceRequest } from "../../shared/serviceRequest";
import { takeEntrySlippage } from "../entrySlippage";
import { takeMarketOrderPrice } from "../marketReference";
import { takePositionRisk, type ClosedRisk } from "../position/positionRisk";
import { computeSlippage, type SlippageResult } from "../slippage";

export interface TradeClosed {
  symbol: string;
  rp: number;
  closeSide: string;
  lastFillQty: number;
  lastFillPrice: number;
  avgPrice: number;
  commission: number;
  ts: number;
}

export type JournalSide = "LONG" | "SHORT";

export interface LiveJournalRow {
  extId: string;
  symbol: string;
  side: JournalSide;
  entry: number;
  exit: number;
  sizeUsd: number;
  pnlUsd: number;
  pnlPct: number;
  closeTime: number;
  exitSlippageUsd: number | null;
  exitSlippageBps: number | null;
  entrySlippageUsd: number | null;
  entrySlippageBps: number | null;
  rMultiple: number | null;
  initialStop: number | null;
  openTime: number | null;
  holdSec: number | null;
  tags: string;
  notifyTelegram: boolean;
}

/** The journal row of one closing fill. The entry is implied by the realized profit: the price
 *  at which the closed quantity would have made exactly `rp`. */
export function journalRow(
  p: TradeClosed,
  side: JournalSide,
  exitSlip: SlippageResult | null,
  entrySlip: SlippageResult | null,
  risk: ClosedRisk | null,
  notifyTelegram = false,
): LiveJournalRow {
  const qty = p.lastFillQty;
  const exit = p.lastFillPrice;
  const perUnit = qty === 0 ? 0 : p.rp / qty;
  const entry = side === "LONG" ? exit - perUnit : exit + perUnit;
  const sizeUsd = qty * exit;
  return {
    // Math.round rounds halves upward, as the extId's rule wants (-2.5 → -2).
    extId: `t-${p.symbol}-${p.ts}-${Math.round(p.rp * 100)}`,
    symbol: p.symbol,
    side,
    entry,
    exit,
    sizeUsd,
    pnlUsd: p.rp,
    pnlPct: sizeUsd === 0 ? 0 : (p.rp / sizeUsd) * 100,
    closeTime: p.ts,
    exitSlippageUsd: exitSlip?.usd ?? null,
    exitSlippageBps: exitSlip?.bps ?? null,
    entrySlippageUsd: entrySlip?.usd ?? null,
    entrySlippageBps: entrySlip?.bps ?? null,
    rMultiple: risk?.rMultiple ?? null,
    initialStop: risk?.initialStop ?? null,
    openTime: risk?.openTime ?? null,
    holdSec: risk?.holdSec ?? null,
    tags: "terminal",
    notifyTelegram,
  };
}

const num = (v: unknown): number => {
  const n = typeof v === "string" ? Number(v) : v;
  return typeof n === "number" && Number.isFinite(n) ? n : 0;
};

/** The core's event as numbers; null without a symbol. */
export function readTradeClosed(raw: unknown): TradeClosed | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.symbol !== "string" || r.symbol === "") return null;
  return {
    symbol: r.symbol,
    rp: num(r.rp),
    closeSide: typeof r.closeSide === "string" ? r.closeSide : "",
    lastFillQty: num(r.lastFillQty),
    lastFillPrice: num(r.lastFillPrice),
    avgPrice: num(r.avgPrice),
    commission: num(r.commission),
    ts: num(r.ts) || Date.now(),
  };
}

export interface SessionStatsDeps {
  hasSession: () => boolean;
  post: (row: LiveJournalRow) => Promise<unknown>;
  notifyTelegram: () => boolean;
  playFilled: () => void;
  playRejected: () => void;
}

const defaultDeps: SessionStatsDeps = {
  hasSession: () => getApiToken() !== null,
  post: (row) => serviceRequest("/trades", { method: "POST", body: JSON.stringify(row) }),
  notifyTelegram: () => getUiPrefs().telegramTradeNotify,
  playFilled: playFillSound,
  playRejected: playRejectSound,
};

/** What one `tradeClosed` does: the win event, the journal post and the close cue. */
export function onTradeClosed(p: TradeClosed, deps: SessionStatsDeps = defaultDeps): void {
  if (p.rp > 0) {
    window.dispatchEvent(
      new CustomEvent("ht:trade-won", { detail: { rp: p.rp, symbol: p.symbol } }),
    );
  }
  if (deps.hasSession() && p.lastFillPrice !== 0) {
    let exitSlip: SlippageResult | null = null;
    if (p.closeSide === "BUY" || p.closeSide === "SELL") {
      // Only a market order this terminal sent leaves a reference; a stop, target or limit close
      // has none.
      const reference = takeMarketOrderPrice(p.symbol);
      if (reference !== null) {
        exitSlip = computeSlippage(p.closeSide, reference.price, p.avgPrice || p.lastFillPrice);
      }
    }
    // Both stores are drawn down whatever closed the position, so the rest of it stays right.
    const entrySlip = takeEntrySlippage(p.symbol, p.lastFillQty);
    const side: JournalSide = p.closeSide === "BUY" ? "SHORT" : "LONG";
    const risk = takePositionRisk(p.symbol, p.lastFillQty, p.lastFillPrice, side, p.ts);
    deps
      .post(journalRow(p, side, exitSlip, entrySlip, risk, deps.notifyTelegram()))
      .catch(() => {});
  }
  if (p.rp > 1) deps.playFilled();
  else if (p.rp < -1) deps.playRejected();
}

let started = false;

/** Started once by the main window after sign-in; later calls do nothing. */
export function startSessionStats(): void {
  if (started) return;
  started = true;
  listen<unknown>("tradeClosed", (raw) => {
    const p = readTradeClosed(raw);
    if (p !== null) onTradeClosed(p);
  });
}
