// Which local-storage keys follow the signed-in user to other machines, and how a pull from the
// service is laid over this machine's values: per key the last write wins, except on the first
// sync of a machine with an account, where collections are merged so neither side loses items.

import { isSettingsKey } from "./settingsFile";

/** Keys that describe this machine or one of its windows: never pushed or pulled. */
const PER_MACHINE_PREFIXES: readonly string[] = [
  "ht.sec.",
  "ht.secondaryWindows",
  "ht.chartTicket.pos",
  "ht.tape.symbol.",
  "ht.debug.",
  "ht.perf.",
  "ht.ladderRender",
  "ht.sessionShutdown",
  "ht.theme.graphite-migrated",
  "ht.binanceSpotUsdt",
  "ht.bncHistorySync",
  "ht.virtual.v1",
  "ht.firstRunTips",
  "ht.panelLinks",
];

export function isSyncKey(key: string): boolean {
  return isSettingsKey(key) && !PER_MACHINE_PREFIXES.some((p) => key.startsWith(p));
}

/** One key as the service holds it; a null value is a removal. */
export interface RemoteEntry {
  key: string;
  value: string | null;
}

type Json = null | boolean | number | string | Json[] | { [k: string]: Json };

const isObject = (v: unknown): v is Record<string, Json> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

const hasId = (v: unknown): v is { id: string | number } =>
  isObject(v) && (typeof v.id === "string" || typeof v.id === "number");

/** Local and remote merged, remote winning wherever both hold the same thing: objects key by key,
 *  lists of plain values as a union (remote's first), lists of items with ids by id (remote's
 *  first), anything else the remote value. */
export function mergeValues(local: unknown, remote: unknown): unknown {
  if (isObject(local) && isObject(remote)) {
    const out: Record<string, unknown> = { ...local };
    for (const [k, v] of Object.entries(remote)) {
      out[k] = k in local ? mergeValues(local[k], v) : v;
    }
    return out;
  }
  if (Array.isArray(local) && Array.isArray(remote)) {
    const plain = (xs: unknown[]) => xs.every((x) => x === null || typeof x !== "object");
    if (plain(local) && plain(remote)) {
      return [...remote, ...local.filter((x) => !remote.includes(x))].filter(
        (x, i, all) => all.indexOf(x) === i,
      );
    }
    if (local.every(hasId) && remote.every(hasId)) {
      const ids = new Set(remote.map((x) => x.id));
      return [...remote, ...local.filter((x) => !ids.has(x.id))];
    }
  }
  return remote;
}

function parse(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

const collection = (v: unknown) => isObject(v) || Array.isArray(v);

export interface PullPlan {
  /** Key → the new value, or null to remove it. */
  writes: Map<string, string | null>;
  /** Keys to push back: merged values, kept removals, and local keys the service lacks. */
  push: string[];
}

/** How the pulled entries change local storage. On a first sync collections merge and a remote
 *  removal never deletes a local value; later, a key changed here and not yet pushed keeps its
 *  local value. */
export function planPull(
  remote: readonly RemoteEntry[],
  local: (key: string) => string | null,
  localKeys: readonly string[],
  opts: { first: boolean; dirty: ReadonlySet<string> },
): PullPlan {
  const writes = new Map<string, string | null>();
  const push: string[] = [];
  const seen = new Set<string>();
  for (const { key, value } of remote) {
    if (!isSyncKey(key)) continue;
    seen.add(key);
    if (!opts.first && opts.dirty.has(key)) continue;
    const current = local(key);
    let next = value;
    if (opts.first) {
      const l = parse(current);
      const r = parse(value);
      if (collection(l) && collection(r)) {
        const merged = JSON.stringify(mergeValues(l, r));
        if (merged !== JSON.stringify(r)) {
          next = merged;
          push.push(key);
        }
      } else if (value === null && current !== null) {
        next = current;
        push.push(key);
      }
    }
    if (next !== current) writes.set(key, next);
  }
  if (opts.first) {
    for (const key of localKeys) {
      if (isSyncKey(key) && !seen.has(key) && local(key) !== null) push.push(key);
    }
  }
  return { writes, push };
}
