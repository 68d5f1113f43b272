// Panel link groups: panels that show a coin can be linked, and every member of a group follows
// every other member's coin. Groups live in local storage, which all windows share, and are read
// straight from it on every call, so no window ever acts on a stale copy.

import { parseInstancePanelId, type PanelId } from "../terminal/layout/tree";

export const LINKS_KEY = "ht.panelLinks.v2";
export const LINKS_KEY_V1 = "ht.panelLinks.v1";

/** A window label, "|", and "win" or an instance's sequence. */
export type Endpoint = string;
export type LinkGroups = Endpoint[][];

const WINDOW_PANELS = new Set(["ladder", "chart", "onchain", "tape"]);
const INSTANCE_KINDS = new Set(["ladder", "chart", "onchain"]);

/** The base panels that follow the window's symbol share the window's endpoint; a ladder and a
 *  chart of one sequence share theirs; any other panel has none. */
export function endpointOf(windowLabel: string, panelId: PanelId): Endpoint | null {
  if (WINDOW_PANELS.has(panelId)) return `${windowLabel}|win`;
  const inst = parseInstancePanelId(panelId);
  if (inst && INSTANCE_KINDS.has(inst.kind)) return `${windowLabel}|${inst.seq}`;
  return null;
}

export function parseEndpoint(endpoint: Endpoint): { win: string; key: string } {
  const at = endpoint.lastIndexOf("|");
  return at < 0
    ? { win: endpoint, key: "" }
    : { win: endpoint.slice(0, at), key: endpoint.slice(at + 1) };
}

/** Repeats dropped, an endpoint taken by an earlier group dropped, groups under two dropped: the
 *  first group wins any conflict. */
export function normalizeGroups(groups: readonly (readonly Endpoint[])[]): LinkGroups {
  const taken = new Set<Endpoint>();
  const out: LinkGroups = [];
  for (const group of groups) {
    const kept: Endpoint[] = [];
    for (const e of group) {
      if (taken.has(e) || kept.includes(e)) continue;
      kept.push(e);
    }
    if (kept.length < 2) continue;
    for (const e of kept) taken.add(e);
    out.push(kept);
  }
  return out;
}

/** The targets join the source's group; a joining panel's old group is dissolved entirely. The
 *  same array comes back when nobody joins. */
export function joinGroups(
  groups: LinkGroups,
  source: Endpoint,
  targets: readonly Endpoint[],
): LinkGroups {
  const own = groups.find((g) => g.includes(source));
  const add = targets.filter(
    (t, i) => t !== source && !own?.includes(t) && targets.indexOf(t) === i,
  );
  if (add.length === 0) return groups;
  const rest = groups.filter((g) => g !== own && !g.some((e) => add.includes(e)));
  return normalizeGroups([...rest, [...(own ?? [source]), ...add]]);
}

function storage(): Storage | null {
  try {
    return localStorage;
  } catch {
    return null;
  }
}

const isTextList = (v: unknown): v is string[] =>
  Array.isArray(v) && v.every((e) => typeof e === "string");

export function readLinks(): LinkGroups {
  const store = storage();
  if (!store) return [];
  try {
    const v2: unknown = JSON.parse(store.getItem(LINKS_KEY) ?? "null");
    if (Array.isArray(v2)) return normalizeGroups(v2.filter(isTextList));
    const v1text = store.getItem(LINKS_KEY_V1);
    const v1: unknown = JSON.parse(v1text === null || v1text === "" ? "[]" : v1text);
    if (Array.isArray(v1)) {
      return normalizeGroups(v1.filter((p): p is string[] => isTextList(p) && p.length === 2));
    }
    return [];
  } catch {
    return [];
  }
}

const listeners = new Set<() => void>();

function notify(): void {
  for (const l of [...listeners]) l();
}

function writeLinks(groups: LinkGroups): void {
  try {
    storage()?.setItem(LINKS_KEY, JSON.stringify(normalizeGroups(groups)));
  } catch {
    // A refused write leaves the stored links as they were.
  }
  notify();
}

export function linkGroup(source: Endpoint, targets: readonly Endpoint[]): void {
  const groups = readLinks();
  const next = joinGroups(groups, source, targets);
  if (next !== groups) writeLinks(next);
}

/** b joins a's group; an endpoint cannot link to itself. */
export function linkEndpoints(a: Endpoint, b: Endpoint): void {
  if (a !== b) linkGroup(a, [b]);
}

export function unlinkEndpoint(endpoint: Endpoint): void {
  writeLinks(readLinks().map((g) => g.filter((e) => e !== endpoint)));
}

/** Called when a window is closed for good. */
export function unlinkWindowEndpoints(windowLabel: string): void {
  writeLinks(readLinks().map((g) => g.filter((e) => parseEndpoint(e).win !== windowLabel)));
}

export function partnersOf(endpoint: Endpoint): Endpoint[] {
  return (
    readLinks()
      .find((g) => g.includes(endpoint))
      ?.filter((e) => e !== endpoint) ?? []
  );
}

export function isLinked(endpoint: Endpoint): boolean {
  return partnersOf(endpoint).length > 0;
}

/** The raw stored text: it changes exactly when the stored links do. */
export function linksSnapshot(): string {
  const store = storage();
  if (!store) return "[]";
  try {
    return store.getItem(LINKS_KEY) ?? store.getItem(LINKS_KEY_V1) ?? "[]";
  } catch {
    return "[]";
  }
}

// Another window's write reaches this one as a storage-change event.
function onStorage(e: StorageEvent): void {
  if (e.key === LINKS_KEY) notify();
}

export function subscribeLinks(listener: () => void): () => void {
  if (listeners.size === 0) window.addEventListener("storage", onStorage);
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0) window.removeEventListener("storage", onStorage);
  };
}
