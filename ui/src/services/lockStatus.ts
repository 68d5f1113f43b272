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

const KEYRING_UNAVAILABLE = "system keyring unavailable: ";

/** The keyring's reason when a core refusal says the system keyring cannot be read (the core
 *  then keeps trading, keys and signals off), else null. */
export function keyringOutage(error: unknown): string | null {
  const text = String(error);
  return text.startsWith(KEYRING_UNAVAILABLE) ? text.slice(KEYRING_UNAVAILABLE.length) : null;
}
