// The dirty marks of the dock's tabs: a panel whose content changed while it was not in view
// (the open orders on every order update) carries a dot until its tab is shown.

import { findStackOf, type DockNode, type PanelId } from "../terminal/layout/tree";

function shown(tree: DockNode | null, id: PanelId): boolean {
  if (tree === null) return false;
  return findStackOf(tree, id)?.active === id;
}

/** The marks with `id` added, unless it is the active tab of its stack (then unchanged). */
export function markDirty(
  marks: ReadonlySet<PanelId>,
  tree: DockNode | null,
  id: PanelId,
): ReadonlySet<PanelId> {
  if (marks.has(id) || shown(tree, id)) return marks;
  return new Set([...marks, id]);
}

/** The marks without every panel that is now the active tab of its stack. */
export function dropShown(marks: ReadonlySet<PanelId>, tree: DockNode): ReadonlySet<PanelId> {
  const kept = [...marks].filter((id) => !shown(tree, id));
  return kept.length === marks.size ? marks : new Set(kept);
}
