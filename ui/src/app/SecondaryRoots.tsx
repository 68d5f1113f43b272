// The roots of the windows opened beside the main window. Each is its own page: it signs itself
// in again from the session the core holds, and a dock window also starts the background
// services the main window starts.

import { useEffect } from "react";
import { setApiToken } from "../services/api";
import { sessionFace, useWindowSession } from "../services/windowSession";
import { setBotsWsToken } from "../bots/botsWs";
import { TerminalDock } from "../dock/TerminalDock";
import { WindowToasts } from "../services/NotificationLane";
import type { DockSeed } from "../shared/routing";
import { startFeedHealth } from "../market/feedHealth/feedHealth";
import { requestLadderFocus } from "../services/ladderBus";
import { startVirtualSync } from "../trading/paper/virtualAccount";
import { startRiskLock } from "../trading/riskLock";
import { SymbolPairView } from "../terminal/SymbolPairView";

export function SecondaryDockWindow({ winId, seed }: { winId: string; seed: DockSeed | null }) {
  const state = useWindowSession((token) => {
    setApiToken(token);
    // The dock's bot panels hear their runs on this window's own live channel.
    setBotsWsToken(token);
    startFeedHealth();
    startRiskLock();
    startVirtualSync();
  });
  const face = sessionFace(state);
  if (face) return face;
  return (
    <main className="app-fill" style={{ background: "var(--bg)" }}>
      <TerminalDock secondary={{ winId, seed }} />
      <WindowToasts />
    </main>
  );
}

const FOCUS_DELAY_MS = 400;

export function PopoutSymbolPair({
  symbol,
  focusPrice,
  layout,
}: {
  symbol: string;
  focusPrice: number | null;
  layout: "pair" | "focus";
}) {
  const state = useWindowSession((token) => setApiToken(token));
  const ready = state.phase === "ready";
  useEffect(() => {
    if (!ready || focusPrice === null || focusPrice <= 0) return;
    const t = setTimeout(() => requestLadderFocus(symbol, focusPrice), FOCUS_DELAY_MS);
    return () => clearTimeout(t);
  }, [ready, symbol, focusPrice]);
  const face = sessionFace(state);
  if (face) return face;
  return <SymbolPairView symbol={symbol} layout={layout} />;
}
