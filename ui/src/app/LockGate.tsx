import { useEffect, useState, type ReactNode } from "react";
import { lockStatus } from "../auth/lockStatus";
import { LockScreen } from "../auth/LockScreen";

/** The terminal lock around a window's content. A failed question opens it: a window without the
 *  core must never be locked out. The core keeps the unlocked mark per process, so a window opened
 *  after the first unlock passes straight through; the gate asks once per page load. */
export function LockGate({ children }: { children?: ReactNode }) {
  const [state, setState] = useState<"asking" | "locked" | "open">("asking");
  useEffect(() => {
    let live = true;
    lockStatus().then(
      (s) => live && setState(s.enabled && !s.unlocked ? "locked" : "open"),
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
