// A window's session as the core holds it: the check of its shape, and the wait a window opened
// beside the main one shows (loading, no session, failure) until it has signed itself in again.

import { useEffect, useState, type ReactNode } from "react";
import { tr } from "@halvern/ui";
import { invoke } from "../shared/ipc";

export interface Session {
  token: string;
  user: unknown;
}

/** A session as the core sends it; anything else counts as none. */
export function asSession(value: unknown): Session | null {
  if (typeof value !== "object" || value === null) return null;
  const token = (value as { token?: unknown }).token;
  if (typeof token !== "string" || token === "") return null;
  return { token, user: (value as { user?: unknown }).user ?? null };
}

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
