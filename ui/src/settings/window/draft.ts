// The window's draft: the values of every entry it shows, taken when it opens, so that Discard and
// the per-row "↩" can put them back. Custom entries own their storage and are left out.

import type { SettingDef } from "../../prefs/settingsRegistry";

export type Snapshot = ReadonlyMap<string, unknown>;

/** Two values are the same when they are identical or their JSON texts are equal. */
export function sameValue(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  try {
    return JSON.stringify(a) === JSON.stringify(b);
  } catch {
    return false;
  }
}

function cloneValue(v: unknown): unknown {
  if (typeof v !== "object" || v === null) return v;
  try {
    return JSON.parse(JSON.stringify(v)) as unknown;
  } catch {
    return v;
  }
}

export function takeSnapshot(defs: readonly SettingDef[]): Snapshot {
  const out = new Map<string, unknown>();
  for (const def of defs) if (def.kind.type !== "custom") out.set(def.id, cloneValue(def.get()));
  return out;
}

export function changedSince(snapshot: Snapshot, defs: readonly SettingDef[]): string[] {
  return defs
    .filter((d) => snapshot.has(d.id) && !sameValue(snapshot.get(d.id), d.get()))
    .map((d) => d.id);
}

export function restoreSnapshot(snapshot: Snapshot, defs: readonly SettingDef[]): number {
  let n = 0;
  for (const def of defs) {
    if (!snapshot.has(def.id) || sameValue(snapshot.get(def.id), def.get())) continue;
    def.set(cloneValue(snapshot.get(def.id)));
    n += 1;
  }
  return n;
}

/** How a snapshot value reads beside "Back to". */
export function snapshotText(v: unknown): string {
  if (typeof v === "boolean") return v ? "on" : "off";
  if (typeof v === "object" && v !== null) return JSON.stringify(v);
  return String(v);
}
