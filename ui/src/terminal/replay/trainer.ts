// The trainer tab's state in three phases (pick a coin, mark the zone, replay it) as one pure
// reducer, so that every rule of the tab holds without a chart or a network; and the history load
// that opens the zone phase.

import { tr } from "@halvern/ui";
import type { Candle } from "../../market/candles/klines";
import {
  closeNow,
  enter,
  initState,
  setStops,
  stepForward,
  type ReplayState,
  type TradeSide,
} from "./engine";
import type { Markers, Zone } from "./replayChart";

export type Phase = "pick" | "zone" | "replay";
export type StopKind = "sl" | "tp";

export interface TrainerState {
  phase: Phase;
  symbol: string;
  interval: string;
  candles: readonly Candle[];
  zone: Zone;
  replay: ReplayState;
  playing: boolean;
  /** The kind the next chart price sets. */
  armed: StopKind | null;
  /** Stops set while flat, used by the next entry. */
  preset: { sl: number | null; tp: number | null };
}

export type TrainerAction =
  | { type: "loaded"; symbol: string; interval: string; candles: readonly Candle[] }
  | { type: "pick" }
  | { type: "zone" }
  | { type: "setZone"; start: number; end: number }
  | { type: "start" }
  | { type: "back" }
  | { type: "step" }
  | { type: "play" }
  | { type: "tick" }
  | { type: "reset" }
  | { type: "enter"; side: TradeSide }
  | { type: "close" }
  | { type: "arm"; kind: StopKind }
  | { type: "price"; price: number };

const NO_STOPS = { sl: null, tp: null };

export const INITIAL_TRAINER: TrainerState = {
  phase: "pick",
  symbol: "",
  interval: "5m",
  candles: [],
  zone: { start: 0, end: 0 },
  replay: initState(0),
  playing: false,
  armed: null,
  preset: NO_STOPS,
};

/** A phase change drops the pre-set stops, the armed kind and auto-play. */
function toPhase(s: TrainerState, phase: Phase): TrainerState {
  return { ...s, phase, playing: false, armed: null, preset: NO_STOPS };
}

/** The last bar a replay can reveal. */
export function lastBar(s: TrainerState): number {
  return Math.min(s.zone.end, s.candles.length - 1);
}

export function trainerReducer(s: TrainerState, a: TrainerAction): TrainerState {
  switch (a.type) {
    case "loaded": {
      const n = a.candles.length;
      return {
        ...toPhase(s, "zone"),
        symbol: a.symbol,
        interval: a.interval,
        candles: a.candles,
        zone: { start: Math.floor(0.55 * n), end: n - 1 },
        replay: initState(Math.floor(0.55 * n)),
      };
    }
    case "pick":
      return toPhase(s, "pick");
    case "zone":
      // The replay state stays: back in the replay, the trader continues where they were.
      return s.phase === "replay" ? toPhase(s, "zone") : s;
    case "setZone":
      if (s.phase !== "zone") return s;
      return { ...s, zone: { start: a.start, end: a.end } };
    case "start":
      if (s.phase !== "zone") return s;
      return { ...toPhase(s, "replay"), replay: initState(s.zone.start) };
    default:
      return s.phase === "replay" ? replayAction(s, a) : s;
  }
}

function replayAction(s: TrainerState, a: TrainerAction): TrainerState {
  const r = s.replay;
  switch (a.type) {
    case "back":
      // Trades are never undone, so stepping back under an open position would rewrite it.
      if (r.position !== null || r.cursor <= s.zone.start) return s;
      return { ...s, replay: { ...r, cursor: r.cursor - 1 } };
    case "step":
      return { ...s, replay: stepForward(r, s.candles, s.zone.end) };
    case "play":
      return { ...s, playing: !s.playing };
    case "tick": {
      if (!s.playing) return s;
      // The step at the last bar still runs (closing a position at the zone's end), then pauses.
      const atEnd = r.cursor >= lastBar(s);
      return { ...s, replay: stepForward(r, s.candles, s.zone.end), playing: !atEnd };
    }
    case "reset":
      return { ...s, replay: initState(s.zone.start), playing: false };
    case "enter":
      return { ...s, replay: enter(r, s.candles, a.side, s.preset.sl, s.preset.tp) };
    case "close":
      return { ...s, replay: closeNow(r, s.candles) };
    case "arm":
      return { ...s, armed: a.kind };
    case "price": {
      if (s.armed === null) return s;
      const preset = { ...s.preset, [s.armed]: a.price };
      const p = r.position;
      const replay =
        p === null
          ? r
          : setStops(r, s.armed === "sl" ? a.price : p.sl, s.armed === "tp" ? a.price : p.tp);
      return { ...s, preset, replay, armed: null };
    }
    default:
      return s;
  }
}

/** The chart's lines: the position's entry and stops, or without one the pre-set stops. */
export function markersOf(s: TrainerState): Markers {
  const p = s.replay.position;
  if (p !== null) return { entry: p.entry, sl: p.sl, tp: p.tp };
  return { entry: null, sl: s.preset.sl, tp: s.preset.tp };
}

export const MIN_HISTORY = 30;
export const HISTORY_LIMIT = 1000;

/** The history of a pick; rejects with the trader's text when there is too little of it. */
export async function loadHistory(
  fetchCandles: (symbol: string, interval: string, limit: number) => Promise<Candle[]>,
  symbol: string,
  interval: string,
): Promise<Candle[]> {
  const candles = await fetchCandles(symbol, interval, HISTORY_LIMIT);
  if (!Array.isArray(candles) || candles.length < MIN_HISTORY) {
    throw new Error(tr("not enough history for this pair/timeframe"));
  }
  return candles;
}
