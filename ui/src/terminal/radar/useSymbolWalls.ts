// One coin's radar walls for a ladder or chart panel: the walls of the book the panel shows (its
// exchange, and its spot market when the coin is on spot), through the radar's own filter, so
// that a wall cut from the radar list is never drawn on a panel either. A wall that newly passes
// the filter plays the big-limit cue.

import { useEffect, useMemo, useRef, useState } from "react";
import { playEvent } from "../../services/soundPlayback";
import { feedVenueKey, subscribeMarket } from "../../prefs/marketPref";
import { usePanelSettings } from "../../prefs/panelSettings";
import { subscribeFeedVenue } from "../../prefs/symbolVenuePref";
import { connectRadar } from "./radarStream";
import {
  filterWalls,
  wallsForSymbol,
  wallVenueOfFeed,
  type GlobalUpdateFrame,
  type WallRecord,
} from "./walls";

const NONE: readonly WallRecord[] = [];

const wallKey = (w: WallRecord) => `${w.venue ?? "binance"}|${w.symbol}|${w.side}|${w.price}`;

/** Whether `walls` holds a wall that `previous` did not, and the keys to compare the next list
 *  with: the previous list is replaced whole, so a wall that leaves and comes back counts as new
 *  again. */
export function newWallCheck(
  previous: ReadonlySet<string>,
  walls: readonly WallRecord[],
): { fresh: boolean; keys: Set<string> } {
  const keys = new Set(walls.map(wallKey));
  let fresh = false;
  for (const k of keys) {
    if (!previous.has(k)) {
      fresh = true;
      break;
    }
  }
  return { fresh, keys };
}

export interface SymbolWallsOptions {
  /** Opens the radar stream; every user holds a connection of its own. */
  connect?: (onFrame: (frame: GlobalUpdateFrame) => void) => () => void;
  /** Plays when a wall newly passes the filter; null keeps the panel quiet. */
  cue?: (() => void) | null;
}

const playBigLimit = () => playEvent("bigLimitFound");

/** The live, filtered walls of `symbol` in the book its panel shows. */
export function useSymbolWalls(symbol: string, options: SymbolWallsOptions = {}) {
  return useShownWalls(symbol, options).walls;
}

/** The walls of `symbol` in the book its panel shows, and whether a frame has come for that book
 *  yet: until then (at first, after a switch of coin, exchange or market) `heard` is false, so
 *  that an empty or stale list is not taken for the book's own. */
export function useShownWalls(
  symbol: string,
  { connect = connectRadar, cue = playBigLimit }: SymbolWallsOptions = {},
): { walls: readonly WallRecord[]; heard: boolean } {
  const [radar] = usePanelSettings("radar");
  // The last frame's walls and the coin they were taken for; null after a switch of book.
  const [raw, setRaw] = useState<{ symbol: string; walls: readonly WallRecord[] } | null>(null);
  // Read at frame time: a new coin or venue applies from the next frame.
  const symbolRef = useRef(symbol);
  useEffect(() => {
    symbolRef.current = symbol;
  }, [symbol]);

  useEffect(
    () =>
      connect((frame) => {
        const s = symbolRef.current;
        const walls = s === "" ? NONE : wallsForSymbol(frame, s, wallVenueOfFeed(feedVenueKey(s)));
        // A coin without walls keeps its state: every ladder would draw again on every frame.
        setRaw((was) =>
          was !== null && was.symbol === s && was.walls.length === 0 && walls.length === 0
            ? was
            : { symbol: s, walls },
        );
      }),
    [connect],
  );
  // Walls of one book never stand on another's (another exchange, or the coin's spot market
  // instead of its futures), not even until the next frame.
  useEffect(() => {
    const clear = () => setRaw(null);
    const offVenue = subscribeFeedVenue(clear);
    const offMarket = subscribeMarket(clear);
    return () => {
      offVenue();
      offMarket();
    };
  }, []);

  const rawWalls = raw?.walls ?? NONE;
  const walls = useMemo(
    () => (rawWalls.length === 0 ? NONE : filterWalls(rawWalls, radar)),
    [rawWalls, radar],
  );

  const seen = useRef<ReadonlySet<string>>(new Set());
  const cueRef = useRef(cue);
  useEffect(() => {
    cueRef.current = cue;
  });
  useEffect(() => {
    const { fresh, keys } = newWallCheck(seen.current, walls);
    seen.current = keys;
    if (fresh) cueRef.current?.();
  }, [walls]);

  return { walls, heard: raw !== null && raw.symbol === symbol };
}
