// Layouts the user snapshots under a name and applies again later. Every window keeps its own copy
// of the list; a save or delete re-reads the stored list first and writes it whole, so that two
// windows saving in turn never drop each other's layouts, and a window follows other windows'
// changes through the page's storage-change event.

import { deserializeTree, serializeTree, type DockNode } from "./tree";

export interface SavedLayout {
  /** "L" and the save time in milliseconds. */
  id: string;
  name: string;
  /** The tree's stored text. */
  tree: string;
  savedAt: number;
}

export const SAVED_LAYOUTS_KEY = "ht.layout.saved.v1";

export function parseSavedLayouts(text: string | null): SavedLayout[] {
  if (text === null) return [];
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(raw)) return [];
  return raw
    .filter(
      (e): e is Record<string, unknown> =>
        typeof e === "object" &&
        e !== null &&
        typeof e.id === "string" &&
        typeof e.name === "string" &&
        typeof e.tree === "string",
    )
    .map((e) => ({
      id: e.id as string,
      name: e.name as string,
      tree: e.tree as string,
      savedAt: typeof e.savedAt === "number" ? e.savedAt : 0,
    }));
}

function readStored(): SavedLayout[] {
  try {
    return parseSavedLayouts(localStorage.getItem(SAVED_LAYOUTS_KEY));
  } catch {
    return [];
  }
}

let layouts: SavedLayout[] = readStored();
let currentTree: DockNode | null = null;
const listeners = new Set<() => void>();

function notify(): void {
  for (const l of [...listeners]) l();
}

function write(next: SavedLayout[]): void {
  layouts = next;
  try {
    localStorage.setItem(SAVED_LAYOUTS_KEY, JSON.stringify(next));
  } catch {
    // A refused write leaves this page's list in force.
  }
  notify();
}

export function getSavedLayouts(): readonly SavedLayout[] {
  return layouts;
}

function onStorage(e: StorageEvent): void {
  if (e.key !== SAVED_LAYOUTS_KEY) return;
  layouts = readStored();
  notify();
}

export function subscribeSavedLayouts(listener: () => void): () => void {
  if (listeners.size === 0) window.addEventListener("storage", onStorage);
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0) window.removeEventListener("storage", onStorage);
  };
}

/** Called by the window's dock on every tree change. */
export function setCurrentTree(tree: DockNode | null): void {
  currentTree = tree;
}

/** False when the window has no tree yet or the trimmed name is empty. */
export function saveCurrentLayout(name: string, now: number = Date.now()): boolean {
  const trimmed = name.trim();
  if (!currentTree || trimmed === "") return false;
  const stored = readStored();
  // Two saves within one millisecond must not share an id: a delete by id would take both.
  let stamp = now;
  while (stored.some((l) => l.id === `L${stamp}`)) stamp += 1;
  write([
    ...stored,
    { id: `L${stamp}`, name: trimmed, tree: serializeTree(currentTree), savedAt: now },
  ]);
  return true;
}

export function deleteLayout(id: string): void {
  write(readStored().filter((l) => l.id !== id));
}

/** The entry's tree, or null when it is gone or no longer reads as a tree. */
export function layoutTree(id: string): DockNode | null {
  const entry = layouts.find((l) => l.id === id);
  return entry ? deserializeTree(entry.tree) : null;
}
