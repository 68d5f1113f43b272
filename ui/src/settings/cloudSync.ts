// The mirror of this machine's synced settings at the service ("/user-state"), run by the main
// window: a pull at sign-in before the terminal mounts, every later local change pushed 3 s
// after it in batches, and a count of other machines' changes for the reload banner. The
// module's own record lives under "hsync." keys, outside the synced namespaces.

import { serviceRequest } from "../shared/serviceRequest";
import { isSyncKey, planPull, type RemoteEntry } from "./cloudSyncPlan";

export const META_KEY = "hsync.v1";
export const BACKUP_KEY = "hsync.backup.v1";
export const APPLIED_KEY = "hsync.applied";

const PUSH_DELAY_MS = 3000;
const RETRY_MS = 30_000;
const BATCH_KEYS = 150;
const BATCH_CHARS = 1_400_000;

export interface Meta {
  userId: string | null;
  deviceId: string;
  since: number | null;
  dirty: string[];
}

interface Pulled {
  now: number;
  entries: RemoteEntry[];
}

function newDeviceId(): string {
  const c = (globalThis as { crypto?: Crypto }).crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  let tail = "";
  for (let i = 0; i < 10; i++) tail += Math.floor(Math.random() * 36).toString(36);
  return `d-${Date.now().toString(36)}-${tail}`;
}

/** The stored record when its device id is a string; a fresh one otherwise. */
export function parseMeta(text: string | null): Meta {
  try {
    const raw = (text === null ? null : JSON.parse(text)) as Partial<Meta> | null;
    if (raw && typeof raw.deviceId === "string") {
      return {
        userId: typeof raw.userId === "string" ? raw.userId : null,
        deviceId: raw.deviceId,
        since: typeof raw.since === "number" ? raw.since : null,
        dirty: Array.isArray(raw.dirty) ? raw.dirty.filter((k) => typeof k === "string") : [],
      };
    }
  } catch {
    // A fresh record below.
  }
  return { userId: null, deviceId: newDeviceId(), since: null, dirty: [] };
}

let meta: Meta | null = null;
let tracking = false;
let suspended = 0;
let pushing = false;
let timer: ReturnType<typeof setTimeout> | null = null;
let running: Promise<void> | null = null;

// The untracked writers: the module's own record and the writes of a pull go around tracking.
let rawSet: (key: string, value: string) => void = (k, v) => localStorage.setItem(k, v);
let rawRemove: (key: string) => void = (k) => localStorage.removeItem(k);

function saveMeta(): void {
  if (meta === null) return;
  try {
    rawSet(META_KEY, JSON.stringify(meta));
  } catch {
    // Kept in memory for this session.
  }
}

function markDirty(key: string): void {
  if (meta === null) return;
  // A key already noted leaves the record as it is: every write of the page passes here, so it
  // must not cost a second storage write.
  if (!meta.dirty.includes(key)) {
    meta.dirty.push(key);
    saveMeta();
  }
  schedulePush();
}

/** Observes every write and removal of this page, and other windows' writes through storage
 *  events; a write of the same value is no change. */
function installTracking(): void {
  if (tracking) return;
  tracking = true;
  const proto = Storage.prototype;
  const set = proto.setItem;
  const remove = proto.removeItem;
  rawSet = (k, v) => set.call(localStorage, k, v);
  rawRemove = (k) => remove.call(localStorage, k);
  proto.setItem = function (this: Storage, key: string, value: string) {
    const watched = this === localStorage && suspended === 0 && isSyncKey(key);
    const before = watched ? this.getItem(key) : null;
    set.call(this, key, value);
    if (watched && before !== String(value)) markDirty(key);
  };
  proto.removeItem = function (this: Storage, key: string) {
    const watched = this === localStorage && suspended === 0 && isSyncKey(key);
    const had = watched && this.getItem(key) !== null;
    remove.call(this, key);
    if (had) markDirty(key);
  };
  window.addEventListener("storage", (e) => {
    if (e.storageArea === localStorage && e.key !== null && isSyncKey(e.key)) {
      if (e.oldValue !== e.newValue) markDirty(e.key);
    }
  });
}

function schedulePush(delay = PUSH_DELAY_MS): void {
  if (!pushing || timer !== null) return;
  timer = setTimeout(() => {
    timer = null;
    void push();
  }, delay);
}

function readLocal(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Sends the dirty keys in batches of at most 150 keys and 1,400,000 characters; a key written
 *  again while its request was out stays dirty. One push at a time: a second waits for the first. */
export function push(): Promise<void> {
  if (running !== null) return running.then(push);
  running = pushOnce().finally(() => {
    running = null;
  });
  return running;
}

async function pushOnce(): Promise<void> {
  const m = meta;
  if (m === null || !pushing || m.dirty.length === 0) return;
  const sent = new Map<string, string | null>();
  let batch: RemoteEntry[] = [];
  let chars = 0;
  const send = async () => {
    if (batch.length === 0) return;
    await serviceRequest("/user-state", {
      method: "PUT",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ deviceId: m.deviceId, entries: batch }),
    });
    for (const e of batch) sent.set(e.key, e.value);
    batch = [];
    chars = 0;
  };
  try {
    for (const key of [...m.dirty]) {
      const value = readLocal(key);
      const size = value?.length ?? 0;
      if (size > BATCH_CHARS) {
        console.warn("[cloudSync] too large to sync, stays on this machine:", key, size);
        sent.set(key, value);
        continue;
      }
      if (batch.length >= BATCH_KEYS || chars + size > BATCH_CHARS) await send();
      batch.push({ key, value });
      chars += size;
    }
    await send();
  } catch {
    console.warn("[cloudSync] push failed, retrying in 30s");
    setTimeout(() => void push(), RETRY_MS);
  } finally {
    m.dirty = m.dirty.filter((k) => !(sent.has(k) && sent.get(k) === readLocal(k)));
    saveMeta();
  }
}

async function pull(): Promise<Pulled> {
  const m = meta;
  if (m === null) throw new Error("no sync record");
  const query = `deviceId=${encodeURIComponent(m.deviceId)}${m.since === null ? "" : `&since=${m.since}`}`;
  const answer = (await serviceRequest(`/user-state?${query}`)) as Partial<Pulled> | undefined;
  if (!answer || typeof answer.now !== "number" || !Array.isArray(answer.entries)) {
    throw new Error("malformed answer");
  }
  return { now: answer.now, entries: answer.entries };
}

function localKeys(): string[] {
  const out: string[] = [];
  for (let i = 0; i < localStorage.length; i++) {
    const k = localStorage.key(i);
    if (k !== null) out.push(k);
  }
  return out;
}

/** Writes a pull's plan with tracking suspended; a first sync keeps one undo of what it wrote
 *  over. */
function apply(writes: Map<string, string | null>, first: boolean): void {
  if (writes.size === 0) return;
  if (first) {
    const entries = Object.fromEntries([...writes.keys()].map((k) => [k, readLocal(k)]));
    try {
      rawSet(BACKUP_KEY, JSON.stringify({ at: new Date().toISOString(), entries }));
    } catch {
      // Over the storage quota: the sync goes on without its undo.
    }
  }
  suspended++;
  try {
    for (const [key, value] of writes) {
      try {
        if (value === null) rawRemove(key);
        else rawSet(key, value);
      } catch {
        console.warn("[cloudSync] could not apply", key);
      }
    }
  } finally {
    suspended--;
  }
}

function markApplied(): void {
  try {
    rawSet(APPLIED_KEY, String(Date.now()));
  } catch {
    // The other windows keep their copy until their next start.
  }
}

const timeout = (ms: number) =>
  new Promise<never>((_, reject) => setTimeout(() => reject(new Error("timed out")), ms));

/** At sign-in: pulls what other machines changed (within `limitMs`) and answers true when local
 *  storage changed and the window must reload. Never rejects. */
export async function syncOnSignIn(userId: string, limitMs = 6000): Promise<boolean> {
  if (meta === null) meta = parseMeta(readLocal(META_KEY));
  installTracking();
  if (meta.userId !== userId) {
    meta = { ...meta, userId, since: null, dirty: [] };
  }
  saveMeta();
  pushing = true;
  try {
    const first = meta.since === null;
    const answer = await Promise.race([pull(), timeout(limitMs)]);
    const plan = planPull(answer.entries, readLocal, localKeys(), {
      first,
      dirty: new Set(meta.dirty),
    });
    apply(plan.writes, first);
    meta.since = answer.now;
    for (const k of plan.push) if (!meta.dirty.includes(k)) meta.dirty.push(k);
    saveMeta();
    if (plan.writes.size > 0) {
      await push();
      markApplied();
      return true;
    }
  } catch {
    console.warn("[cloudSync] sign-in pull failed, running on this machine’s copy");
  }
  schedulePush();
  return false;
}

/** On sign-out: no more pushes; changes keep being noted for the next sign-in. */
export function stopCloudSync(): void {
  pushing = false;
  if (timer !== null) clearTimeout(timer);
  timer = null;
}

/** How many synced keys other machines changed that differ here; applies nothing. */
export async function remoteChangeCount(): Promise<number> {
  const m = meta;
  if (m === null || !pushing || m.since === null) return 0;
  try {
    const answer = await pull();
    return answer.entries.filter(
      (e) => isSyncKey(e.key) && !m.dirty.includes(e.key) && readLocal(e.key) !== e.value,
    ).length;
  } catch {
    return 0;
  }
}

/** Pushes this machine's changes, applies the others' and reloads, also after a failure. */
export async function applyRemoteAndReload(): Promise<void> {
  try {
    await push();
    const m = meta;
    if (m !== null) {
      const answer = await pull();
      const plan = planPull(answer.entries, readLocal, localKeys(), {
        first: false,
        dirty: new Set(m.dirty),
      });
      apply(plan.writes, false);
      m.since = answer.now;
      saveMeta();
      markApplied();
    }
  } catch {
    console.warn("[cloudSync] could not apply the remote changes");
  }
  window.location.reload();
}
