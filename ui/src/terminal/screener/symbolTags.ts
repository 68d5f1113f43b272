// The trader's coin tags: coins hidden from the screener and the radar, and colour groups to sort
// coins into. One store per page, written whole on every change; other windows read it at their
// start.

import { theme } from "@halvern/tokens";

export const SYMBOL_TAGS_KEY = "ht.symbolTags.v1";

export const GROUPS = [
  { id: "blue", label: "Blue", role: "acc" },
  { id: "green", label: "Green", role: "bull" },
  { id: "red", label: "Red", role: "bear" },
  { id: "amber", label: "Amber", role: "warn" },
  { id: "violet", label: "Violet", role: "violet" },
] as const;

export type GroupId = (typeof GROUPS)[number]["id"];

const GROUP_IDS: ReadonlySet<string> = new Set(GROUPS.map((g) => g.id));

export function isGroupId(value: unknown): value is GroupId {
  return typeof value === "string" && GROUP_IDS.has(value);
}

interface SymbolTags {
  blacklist: string[];
  groups: Record<string, GroupId>;
}

/** The stored tags field by field: a missing or unreadable store is empty, the hidden list keeps
 *  only texts and the groups only known group ids. */
export function parseSymbolTags(text: string | null): SymbolTags {
  const tags: SymbolTags = { blacklist: [], groups: {} };
  if (text === null) return tags;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return tags;
  }
  if (typeof raw !== "object" || raw === null) return tags;
  const { blacklist, groups } = raw as Record<string, unknown>;
  if (Array.isArray(blacklist)) {
    tags.blacklist = [...new Set(blacklist.filter((s): s is string => typeof s === "string"))];
  }
  if (typeof groups === "object" && groups !== null && !Array.isArray(groups)) {
    for (const [symbol, group] of Object.entries(groups)) {
      if (isGroupId(group)) tags.groups[symbol] = group;
    }
  }
  return tags;
}

function load(): SymbolTags {
  try {
    return parseSymbolTags(localStorage.getItem(SYMBOL_TAGS_KEY));
  } catch {
    return parseSymbolTags(null);
  }
}

let tags = load();
const listeners = new Set<() => void>();

function commit(next: SymbolTags): void {
  tags = next;
  try {
    localStorage.setItem(SYMBOL_TAGS_KEY, JSON.stringify(tags));
  } catch {
    // The tags live on in memory for this page.
  }
  for (const listener of [...listeners]) listener();
}

export function subscribeSymbolTags(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function isBlacklisted(symbol: string): boolean {
  return tags.blacklist.includes(symbol);
}

/** The hidden coins, sorted. */
export function blacklist(): string[] {
  return [...tags.blacklist].sort();
}

export function hideSymbol(symbol: string): void {
  if (isBlacklisted(symbol)) return;
  commit({ ...tags, blacklist: [...tags.blacklist, symbol] });
}

export function unhideSymbol(symbol: string): void {
  if (!isBlacklisted(symbol)) return;
  commit({ ...tags, blacklist: tags.blacklist.filter((s) => s !== symbol) });
}

export function clearBlacklist(): void {
  if (tags.blacklist.length === 0) return;
  commit({ ...tags, blacklist: [] });
}

export function groupOf(symbol: string): GroupId | null {
  return tags.groups[symbol] ?? null;
}

/** Puts the coin in a group; null takes it out of its group. */
export function setGroup(symbol: string, group: GroupId | null): void {
  if (groupOf(symbol) === group) return;
  const groups = { ...tags.groups };
  if (group === null) delete groups[symbol];
  else groups[symbol] = group;
  commit({ ...tags, groups });
}

/** What the row menu passes for a chosen group: none when the coin is already in it, so that
 *  choosing a coin's own group takes it out. */
export function menuGroupChoice(symbol: string, chosen: GroupId): GroupId | null {
  return groupOf(symbol) === chosen ? null : chosen;
}

export function groupCounts(): Record<GroupId, number> {
  const counts = Object.fromEntries(GROUPS.map((g) => [g.id, 0])) as Record<GroupId, number>;
  for (const group of Object.values(tags.groups)) counts[group] += 1;
  return counts;
}

/** The group's colour, read from the live theme; transparent for none. */
export function groupColor(group: GroupId | null): string {
  const def = GROUPS.find((g) => g.id === group);
  return def ? theme[def.role] : "transparent";
}
