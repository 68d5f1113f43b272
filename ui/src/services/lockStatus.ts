import { invoke } from "../shared/ipc";

export interface LockStatus {
  enabled: boolean;
  unlocked: boolean;
}

/** The terminal lock's state as the core reports it. A set password counts as unlocked only when
 *  the reply says so. */
export async function lockStatus(): Promise<LockStatus> {
  const reply = (await invoke<unknown>("lock_status")) as Partial<LockStatus> | null;
  const enabled = typeof reply === "object" && reply !== null && reply.enabled === true;
  return { enabled, unlocked: !enabled || reply?.unlocked === true };
}

// The window's first question, asked as its script starts instead of after its first render.
let early: Promise<LockStatus> | null = null;

/** Asks the core for the lock's state now; the window's lock gate takes this answer for its
 *  first question. */
export function askLockStatusEarly(): void {
  early = lockStatus();
  // The gate hears a failure when it takes the answer; unheard, it is no page error.
  early.catch(() => {});
}

/** The answer asked for early, once; every later question goes to the core afresh. */
export function takeLockStatus(): Promise<LockStatus> {
  const answer = early ?? lockStatus();
  early = null;
  return answer;
}

const KEYRING_UNAVAILABLE = "system keyring unavailable: ";

/** The keyring's reason when a core refusal says the system keyring cannot be read (the core
 *  then keeps trading, keys and signals off), else null. */
export function keyringOutage(error: unknown): string | null {
  const text = String(error);
  return text.startsWith(KEYRING_UNAVAILABLE) ? text.slice(KEYRING_UNAVAILABLE.length) : null;
}
