import { useEffect, useState, type ReactNode } from "react";
import { LockScreen } from "../auth/LockScreen";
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
 *  after the first unlock passes straight through; the gate asks once per page load. */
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
  if (state === "locked") return <LockScreen onUnlocked={() => setState("open")} />;
  return <>{children}</>;
}
