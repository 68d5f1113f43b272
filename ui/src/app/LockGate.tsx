import { useEffect, useState, type ReactNode } from "react";
import { Button, IconLock, tr } from "@halvern/ui";
import { invoke } from "../shared/ipc";

interface LockStatus {
  enabled: boolean;
  unlocked: boolean;
}

function isLocked(reply: unknown): boolean {
  const s = reply as Partial<LockStatus> | null;
  return typeof s === "object" && s !== null && s.enabled === true && s.unlocked !== true;
}

/** The terminal lock around a window's content. A failed question opens it: a window without the
 *  core must never be locked out. The core keeps the unlocked mark per process, so a window opened
 *  after the first unlock passes straight through. */
export function LockGate({ children }: { children?: ReactNode }) {
  const [state, setState] = useState<"asking" | "locked" | "open">("asking");
  useEffect(() => {
    let live = true;
    invoke<unknown>("lock_status").then(
      (reply) => live && setState(isLocked(reply) ? "locked" : "open"),
      () => live && setState("open"),
    );
    return () => {
      live = false;
    };
  }, []);
  if (state === "asking") return null;
  if (state === "locked") return <LockScreen />;
  return <>{children}</>;
}

// Unlocking with the password comes with the lock screen itself; until then the locked window
// says so and keeps the one way out that needs no password.
function LockScreen() {
  const signOut = () => {
    invoke("logout").finally(() => window.location.reload());
  };
  return (
    <main className="app-fill app-gate">
      <IconLock size={28} />
      <div className="app-gate__title">{tr("The terminal is locked")}</div>
      <div className="app-gate__detail">
        {tr("Unlocking with the password is not available in this build yet.")}
      </div>
      <Button variant="ghost" onClick={signOut}>
        {tr("Forgot password? Sign out")}
      </Button>
    </main>
  );
}
