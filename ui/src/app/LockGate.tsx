import { useEffect, useState, type ReactNode } from "react";
import { keyringOutage, takeLockStatus } from "../services/lockStatus";
import { KeyringScreen } from "../auth/KeyringScreen";
import { LockScreen } from "../auth/LockScreen";

type GateState =
  { kind: "asking" | "locked" | "open" } | { kind: "keyring"; reason: string; retrying: boolean };

/** The terminal lock around a window's content. A failed question opens it: a window without the
 *  core must never be locked out. The one exception is the core saying the system keyring cannot
 *  be read: then nobody knows whether a password is set, so the window says why, asks again on
 *  Retry, and opens only when the trader chooses to go on without trading (the core keeps
 *  refusing it). The core keeps the unlocked mark per process, so a window opened after the first
 *  unlock passes straight through; the gate asks once per page load (the question goes out as the
 *  page's script starts, services/lockStatus) and on each Retry. */
export function LockGate({ children }: { children?: ReactNode }) {
  const [state, setState] = useState<GateState>({ kind: "asking" });
  const [asked, setAsked] = useState(0);
  useEffect(() => {
    let live = true;
    takeLockStatus().then(
      (s) => live && setState({ kind: s.enabled && !s.unlocked ? "locked" : "open" }),
      (error: unknown) => {
        if (!live) return;
        const reason = keyringOutage(error);
        setState(reason === null ? { kind: "open" } : { kind: "keyring", reason, retrying: false });
      },
    );
    return () => {
      live = false;
    };
  }, [asked]);

  switch (state.kind) {
    case "asking":
      return null;
    case "locked":
      return <LockScreen onUnlocked={() => setState({ kind: "open" })} />;
    case "keyring":
      return (
        <KeyringScreen
          reason={state.reason}
          retrying={state.retrying}
          onRetry={() => {
            if (state.retrying) return;
            setState({ ...state, retrying: true });
            setAsked((n) => n + 1);
          }}
          onContinue={() => setState({ kind: "open" })}
        />
      );
    case "open":
      return <>{children}</>;
  }
}
