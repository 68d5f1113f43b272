import { useEffect, useReducer, useState } from "react";
import { PositionHudTracker, type HudInput, type PositionHud } from "./positionHud";

const REFRESH_MS = 500;

/**
 * The live readout of a position, refreshed every 500 ms while one is open so that the time in
 * trade moves between price updates. Its memory restarts with every new position.
 */
export function usePositionHud(input: HudInput): PositionHud | null {
  // The readout reads the clock itself: its time in trade is meant to move on every refresh.
  const [tracker] = useState(() => new PositionHudTracker());
  const [, refresh] = useReducer((n: number) => n + 1, 0);
  const open = input.position !== null;
  useEffect(() => {
    if (!open) return;
    const id = setInterval(refresh, REFRESH_MS);
    return () => clearInterval(id);
  }, [open]);
  return tracker.read(input);
}
