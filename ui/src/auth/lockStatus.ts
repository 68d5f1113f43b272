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
