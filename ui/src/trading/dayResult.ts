// Today's result: one figure for every view that shows the day's trading outcome (the title row,
// the ladders' profit strip, the balance card). It is the realized profit and loss since 00:00 UTC
// net of trading fees and funding. The real account's comes from the venue's income history (the
// realized rows the risk gate's reconciler reads, plus the fee and funding rows); the paper
// account's from its own closes, which pay no fees or funding. Views that mean something else
// (the journal's realized sum before fees, the gate's count of losses) say so in their labels.

import { useSyncExternalStore } from "react";
import { tr } from "@halvern/ui";
import { invoke, listen } from "../shared/ipc";
import type { VClosedTrade } from "./paper/paperEngine";
import { getVState, subscribeVirtual } from "./paper/virtualAccount";
import { summarizeDay, utcDayStart, type DaySummary } from "./dayStats";

export interface DayResult {
  /** Realized, fees and funding together: the figure every view shows. */
  netUsd: number;
  /** Realized profit and loss before fees. */
  realizedUsd: number;
  /** Fees paid, as the venue books them (0 or below). */
  feesUsd: number;
  /** Funding received (above 0) or paid (below 0). */
  fundingUsd: number;
  /** The day's closing fills (real) or closed trades (paper), by their realized result. */
  closes: DaySummary;
}

/** A view's state of the figure: loading, read, or unreadable with the core's text. */
export type DayResultView =
  { state: "loading" } | { state: "ready"; result: DayResult } | { state: "error"; error: string };

// The venue books fees and funding in the asset they were paid in: a fee paid in BNB is not a
// dollar amount and is left out rather than counted at par.
const USD_ASSETS = new Set(["USDT", "USDC", "BUSD", "FDUSD"]);

function amounts(rows: unknown): number[] {
  if (!Array.isArray(rows)) return [];
  const out: number[] = [];
  for (const row of rows) {
    const r = row as { income?: unknown; asset?: unknown } | null;
    if (typeof r?.asset === "string" && !USD_ASSETS.has(r.asset)) continue;
    const value = Number(r?.income);
    if (Number.isFinite(value)) out.push(value);
  }
  return out;
}

const sum = (values: readonly number[]) => values.reduce((s, v) => s + v, 0);

/** The day's result from the three `binance_income` answers of the day. */
export function dayResultFromIncome(realized: unknown, fees: unknown, funding: unknown): DayResult {
  const pnls = amounts(realized);
  const realizedUsd = sum(pnls);
  const feesUsd = sum(amounts(fees));
  const fundingUsd = sum(amounts(funding));
  return {
    netUsd: realizedUsd + feesUsd + fundingUsd,
    realizedUsd,
    feesUsd,
    fundingUsd,
    closes: summarizeDay(pnls),
  };
}

/** The paper account's result of the UTC day `now` falls in. */
export function paperDayResult(closed: readonly VClosedTrade[], now: number): DayResult {
  const start = utcDayStart(now);
  const pnls = closed.filter((c) => c.closedAt >= start).map((c) => c.pnl);
  const realizedUsd = sum(pnls.filter((p) => Number.isFinite(p)));
  return {
    netUsd: realizedUsd,
    realizedUsd,
    feesUsd: 0,
    fundingUsd: 0,
    closes: summarizeDay(pnls),
  };
}

// ---- the real account's copy, one per window, kept while a view shows it ----

/** After a close or a balance change the venue's history is read again this much later, so
 *  that the fill's rows are in it. */
export const REFRESH_DELAY_MS = 2_000;
/** The backstop: funding and closes made elsewhere, and the day's rollover. */
export const REAL_POLL_MS = 5 * 60_000;

const INCOME_TYPES = ["REALIZED_PNL", "COMMISSION", "FUNDING_FEE"] as const;
const LOADING: DayResultView = { state: "loading" };

let real: DayResultView = LOADING;
// Each read's number; an answer is published only while it is the newest read of a live copy.
let reading = 0;
let stop: (() => void) | null = null;
const listeners = new Set<() => void>();

function publish(next: DayResultView): void {
  real = next;
  for (const listener of [...listeners]) listener();
}

/** Reads the day's three income lists and publishes the result. */
async function refreshReal(): Promise<void> {
  const id = ++reading;
  const startTime = utcDayStart(Date.now());
  try {
    const [realized, fees, funding] = await Promise.all(
      INCOME_TYPES.map((incomeType) =>
        invoke<unknown>("binance_income", { symbol: null, startTime, incomeType }),
      ),
    );
    if (id === reading) {
      publish({ state: "ready", result: dayResultFromIncome(realized, fees, funding) });
    }
  } catch (error) {
    if (id === reading) publish({ state: "error", error: String(error) });
  }
}

function startReal(): () => void {
  let pending: ReturnType<typeof setTimeout> | null = null;
  const soon = () => {
    if (pending !== null) clearTimeout(pending);
    pending = setTimeout(() => {
      pending = null;
      void refreshReal();
    }, REFRESH_DELAY_MS);
  };
  const offs = [listen("tradeClosed", soon), listen("balanceUpdate", soon)];
  const poll = setInterval(() => void refreshReal(), REAL_POLL_MS);
  void refreshReal();
  return () => {
    for (const off of offs) off();
    clearInterval(poll);
    if (pending !== null) clearTimeout(pending);
    reading += 1;
    real = LOADING;
  };
}

function subscribeReal(listener: () => void): () => void {
  listeners.add(listener);
  if (stop === null) stop = startReal();
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0 && stop !== null) {
      stop();
      stop = null;
    }
  };
}
const getReal = () => real;
const subscribeNothing = () => () => {};

// ---- the paper account's, read from its closes ----

let paperView: { key: string; view: DayResultView } | null = null;

function getPaper(): DayResultView {
  // The account adds its newest close at the front of the list it keeps.
  const closed = getVState().closed;
  const now = Date.now();
  const newest = closed[0];
  const key = `${utcDayStart(now)}:${closed.length}:${newest?.closedAt}:${newest?.pnl}`;
  if (paperView === null || paperView.key !== key) {
    paperView = { key, view: { state: "ready", result: paperDayResult(closed, now) } };
  }
  return paperView.view;
}

/** Today's result of the account the window trades; the real account's copy runs while a real
 *  view shows it. */
export function useDayResult(paper: boolean): DayResultView {
  const realView = useSyncExternalStore(paper ? subscribeNothing : subscribeReal, getReal);
  const paperFigure = useSyncExternalStore(subscribeVirtual, getPaper);
  return paper ? paperFigure : realView;
}

/** The one label every view gives the figure, and the tip that says what it counts. */
export const dayResultLabel = (): string => tr("Today");
export const dayResultTip = (): string =>
  tr("Today: realized PnL net of fees and funding since 00:00 UTC");

/** The figure a view shows: the net result, null while unknown. */
export function dayResultValue(view: DayResultView): number | null {
  return view.state === "ready" ? view.result.netUsd : null;
}
