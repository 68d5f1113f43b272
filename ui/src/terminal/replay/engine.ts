// The history trainer's engine: positions open at the close of the last revealed bar and leave
// through a stop or target touched by a later bar, by hand, or at the end of the work zone.
// Pure: no function changes a state; each returns a new state or the one it was given.

import { rMultiple } from "@halvern/sim";
import type { Candle } from "../../market/candles/klines";

export type TradeSide = "long" | "short";
export type ExitReason = "sl" | "tp" | "manual" | "zone-end";

export interface OpenPosition {
  side: TradeSide;
  entry: number;
  sl: number | null;
  tp: number | null;
  entryIdx: number;
}

export interface ClosedTrade {
  side: TradeSide;
  entry: number;
  exit: number;
  entryIdx: number;
  exitIdx: number;
  reason: ExitReason;
  /** Signed move in the position's favour, %. */
  pnlPct: number;
  /** The result in units of the initial risk; null without a stop. */
  r: number | null;
}

export interface ReplayState {
  /** Index of the last revealed bar. */
  cursor: number;
  position: OpenPosition | null;
  /** Oldest first. */
  trades: readonly ClosedTrade[];
}

export interface SessionStats {
  n: number;
  wins: number;
  losses: number;
  winRate: number;
  totalR: number;
  avgR: number;
  totalPct: number;
  expectancy: number;
}

type Bar = Pick<Candle, "high" | "low" | "close">;

const direction = (side: TradeSide) => (side === "long" ? 1 : -1);

export function initState(zoneStart: number): ReplayState {
  return { cursor: zoneStart, position: null, trades: [] };
}

/** The stop is tested first: a bar that touches both exits is read as the stop, since a bar's
 *  path inside it is unknown and the pessimistic reading is the honest one. */
export function checkExit(
  position: OpenPosition,
  bar: Bar,
): { price: number; reason: "sl" | "tp" } | null {
  const long = position.side === "long";
  const { sl, tp } = position;
  if (sl !== null && (long ? bar.low <= sl : bar.high >= sl)) return { price: sl, reason: "sl" };
  if (tp !== null && (long ? bar.high >= tp : bar.low <= tp)) return { price: tp, reason: "tp" };
  return null;
}

export function closeTrade(
  position: OpenPosition,
  exit: number,
  exitIdx: number,
  reason: ExitReason,
): ClosedTrade {
  const dir = direction(position.side);
  const { entry, sl } = position;
  return {
    side: position.side,
    entry,
    exit,
    entryIdx: position.entryIdx,
    exitIdx,
    reason,
    pnlPct: ((exit - entry) / entry) * dir * 100,
    r: rMultiple(position.side === "long" ? "LONG" : "SHORT", entry, sl, exit),
  };
}

export function enter(
  state: ReplayState,
  candles: readonly Bar[],
  side: TradeSide,
  sl: number | null,
  tp: number | null,
): ReplayState {
  const bar = candles[state.cursor];
  if (state.position !== null || bar === undefined) return state;
  return { ...state, position: { side, entry: bar.close, sl, tp, entryIdx: state.cursor } };
}

export function setStops(state: ReplayState, sl: number | null, tp: number | null): ReplayState {
  if (state.position === null) return state;
  return { ...state, position: { ...state.position, sl, tp } };
}

function closed(state: ReplayState, trade: ClosedTrade, cursor = state.cursor): ReplayState {
  return { cursor, position: null, trades: [...state.trades, trade] };
}

export function closeNow(state: ReplayState, candles: readonly Bar[]): ReplayState {
  const bar = candles[state.cursor];
  if (state.position === null || bar === undefined) return state;
  return closed(state, closeTrade(state.position, bar.close, state.cursor, "manual"));
}

export function stepForward(
  state: ReplayState,
  candles: readonly Bar[],
  zoneEnd: number,
): ReplayState {
  const last = Math.min(zoneEnd, candles.length - 1);
  if (state.cursor >= last) {
    const bar = candles[state.cursor];
    if (state.position === null || bar === undefined) return state;
    return closed(state, closeTrade(state.position, bar.close, state.cursor, "zone-end"));
  }
  const cursor = state.cursor + 1;
  const bar = candles[cursor];
  // Only bars after the entry are tested: the entry bar's range happened before the fill.
  if (state.position === null || bar === undefined) return { ...state, cursor };
  const hit = checkExit(state.position, bar);
  if (hit === null) return { ...state, cursor };
  return closed(state, closeTrade(state.position, hit.price, cursor, hit.reason), cursor);
}

export function sessionStats(trades: readonly ClosedTrade[]): SessionStats {
  const n = trades.length;
  // A trade of exactly 0 % counts as a loss.
  const wins = trades.filter((t) => t.pnlPct > 0).length;
  const rs = trades.map((t) => t.r).filter((r): r is number => r !== null);
  const totalR = rs.reduce((s, r) => s + r, 0);
  const totalPct = trades.reduce((s, t) => s + t.pnlPct, 0);
  return {
    n,
    wins,
    losses: n - wins,
    winRate: n > 0 ? wins / n : 0,
    totalR,
    avgR: rs.length > 0 ? totalR / rs.length : 0,
    totalPct,
    expectancy: n > 0 ? totalPct / n : 0,
  };
}
