// The roots of the windows opened beside the main window. Each is its own page: it signs itself
// in again from the session the core holds, and a dock window also starts the background
// services the main window starts.

import { useEffect, useState, type ReactNode } from "react";
import { tr } from "@halvern/ui";
import { asSession } from "../App";
import { setApiToken } from "../services/api";
import { setBotsWsToken } from "../bots/botsWs";
import { TerminalDock } from "../dock/TerminalDock";
import type { DockSeed } from "../shared/routing";
import { invoke } from "../shared/ipc";
import { startFeedHealth } from "../terminal/feedHealth/feedHealth";
import { requestLadderFocus } from "../services/ladderBus";
import { startVirtualSync } from "../trading/paper/virtualAccount";
import { startRiskLock } from "../trading/riskLock";
import { SymbolPairView } from "../terminal/SymbolPairView";

export type SessionState =
  | { phase: "loading" }
  | { phase: "none" }
  | { phase: "failed"; error: string }
  | { phase: "ready" };

/** Reads the session once; `onSession` runs with its token before the view shows. */
export function useWindowSession(onSession: (token: string) => void): SessionState {
  const [state, setState] = useState<SessionState>({ phase: "loading" });
  useEffect(() => {
    let live = true;
    invoke<unknown>("get_session").then(
      (reply) => {
        if (!live) return;
        const session = asSession(reply);
        if (!session) {
          setState({ phase: "none" });
          return;
        }
        onSession(session.token);
        setState({ phase: "ready" });
      },
      (error: unknown) => {
        if (live) setState({ phase: "failed", error: String(error) });
      },
    );
    return () => {
      live = false;
    };
    // The session is read once per page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return state;
}

function Centered({ color, children }: { color: string; children: ReactNode }) {
  return (
    <main className="app-fill" style={{ display: "grid", placeItems: "center", color }}>
      {children}
    </main>
  );
}

/** The loading, no-session and failure faces shared by both windows; null once ready. */
export function sessionFace(state: SessionState): ReactNode | null {
  if (state.phase === "loading") return <Centered color="var(--mid)">{tr("Loading…")}</Centered>;
  if (state.phase === "none")
    return <Centered color="var(--bear)">{tr("no active session")}</Centered>;
  if (state.phase === "failed") return <Centered color="var(--bear)">{state.error}</Centered>;
  return null;
}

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
