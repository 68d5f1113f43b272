// Automatic break-even and the R-step trail of the dock's position. It runs in the main dock's
// session only, so that two panels of one symbol never both move the stop, and stays out while
// the position is run elsewhere (or while that is not known yet).

import { useEffect, useRef } from "react";
import { usePanelSettings } from "../prefs/panelSettings";
import { autoStopStep, type AutoStopState } from "./autoStop";
import type { PositionHud } from "./position/positionHud";

export interface AutoStopOptions {
  hud: PositionHud | null;
  /** Moves the stop as an automatic (silent) edit. */
  onMoveSl: (entrySide: "BUY" | "SELL", stop: number) => void;
  venue: string;
  handedOver: boolean;
}

export function useAutoStop({ hud, onMoveSl, venue, handedOver }: AutoStopOptions): void {
  const [trade] = usePanelSettings("trade");
  const state = useRef<AutoStopState | null>(null);
  const move = useRef(onMoveSl);
  useEffect(() => {
    move.current = onMoveSl;
  });
  const side = hud?.side ?? null;
  const entry = hud?.entry ?? null;
  const pnlR = hud?.pnlR ?? null;
  const price = hud?.price ?? null;
  const sl = hud?.sl ?? null;
  const { autoBeAtR, autoTrailStepR } = trade;
  useEffect(() => {
    const input =
      side === null || entry === null || price === null ? null : { side, entry, price, pnlR, sl };
    const step = autoStopStep(state.current, input, { autoBeAtR, autoTrailStepR }, handedOver);
    state.current = step.state;
    if (step.moveSl !== null && side !== null) {
      move.current(side === "LONG" ? "BUY" : "SELL", step.moveSl);
    }
    // The price and the stop are read with pnlR; they alone start no evaluation.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pnlR, side, entry, autoBeAtR, autoTrailStepR, venue, handedOver]);
}
