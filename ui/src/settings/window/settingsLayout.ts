// The trader's own arrangement of the settings window: an overlay on the registry's groups that
// reorders, renames, adds and deletes groups and moves or copies rows between them. It never adds
// or removes a setting; it only says where the registry's rows appear.

export const LAYOUT_KEY = "ht.settingsLayout.v1";

export interface LGroup {
  id: string;
  title: string;
  rows: string[];
}

export interface Layout {
  sections: Record<string, LGroup[]>;
  widths: { nav: number; preview: number } | null;
}

export function emptyLayout(): Layout {
  return { sections: {}, widths: null };
}

/** The registry's groups of a section: each group's name as id and title, with its rows. */
export type RegistryGroups = readonly LGroup[];

/** The saved groups over the registry's: saved order, rows the registry no longer has dropped,
 *  and every registry row no saved group holds appended to its own group (re-created at the end
 *  when the saved layout lost it). */
export function applyLayout(
  saved: readonly LGroup[] | undefined,
  registry: RegistryGroups,
): LGroup[] {
  if (saved === undefined) return registry.map((g) => ({ ...g, rows: [...g.rows] }));
  const known = new Set(registry.flatMap((g) => g.rows));
  const out = saved.map((g) => ({ ...g, rows: g.rows.filter((r) => known.has(r)) }));
  const placed = new Set(out.flatMap((g) => g.rows));
  for (const rg of registry) {
    for (const row of rg.rows) {
      if (placed.has(row)) continue;
      let target = out.find((g) => g.id === rg.id);
      if (!target) {
        target = { id: rg.id, title: rg.title, rows: [] };
        out.push(target);
      }
      target.rows.push(row);
      placed.add(row);
    }
  }
  return out;
}

const copyGroups = (groups: readonly LGroup[]): LGroup[] =>
  groups.map((g) => ({ ...g, rows: [...g.rows] }));

const clamp = (i: number, max: number): number => Math.max(0, Math.min(max, Math.trunc(i)));

export function moveRow(
  groups: readonly LGroup[],
  row: string,
  from: string,
  to: string,
  index?: number,
): LGroup[] {
  const out = copyGroups(groups);
  const source = out.find((g) => g.id === from);
  const target = out.find((g) => g.id === to);
  if (!source || !target || !source.rows.includes(row)) return out;
  source.rows = source.rows.filter((r) => r !== row);
  if (from !== to && target.rows.includes(row)) return out;
  const at = index === undefined ? target.rows.length : clamp(index, target.rows.length);
  target.rows.splice(at, 0, row);
  return out;
}

export function duplicateRow(groups: readonly LGroup[], row: string, to: string): LGroup[] {
  const out = copyGroups(groups);
  const target = out.find((g) => g.id === to);
  if (target && !target.rows.includes(row)) target.rows.push(row);
  return out;
}

/** The row leaves the group only while another group still shows it. */
export function removeRow(groups: readonly LGroup[], row: string, group: string): LGroup[] {
  const copies = groups.filter((g) => g.rows.includes(row)).length;
  if (copies < 2) return copyGroups(groups);
  return copyGroups(groups).map((g) =>
    g.id === group ? { ...g, rows: g.rows.filter((r) => r !== row) } : g,
  );
}

export function reorderGroups(groups: readonly LGroup[], id: string, index: number): LGroup[] {
  const out = copyGroups(groups);
  const at = out.findIndex((g) => g.id === id);
  if (at < 0) return out;
  const moved = out.splice(at, 1);
  out.splice(clamp(index, out.length), 0, ...moved);
  return out;
}

export function renameGroup(groups: readonly LGroup[], id: string, title: string): LGroup[] {
  const t = title.trim();
  return copyGroups(groups).map((g) => (g.id === id && t !== "" ? { ...g, title: t } : g));
}

export function addGroup(groups: readonly LGroup[], title: string): LGroup[] {
  const used = new Set(groups.map((g) => g.id));
  let n = 1;
  while (used.has(`custom:${n}`)) n += 1;
  const t = title.trim();
  return [
    ...copyGroups(groups),
    { id: `custom:${n}`, title: t === "" ? "New group" : t, rows: [] },
  ];
}

export function deleteGroup(groups: readonly LGroup[], id: string): LGroup[] {
  return copyGroups(groups).filter((g) => g.id !== id || g.rows.length > 0);
}

function isGroup(v: unknown): v is { id: string; title: string; rows: unknown[] } {
  if (typeof v !== "object" || v === null) return false;
  const g = v as Record<string, unknown>;
  return typeof g.id === "string" && typeof g.title === "string" && Array.isArray(g.rows);
}

export function parseLayout(text: string | null): Layout {
  if (text === null) return emptyLayout();
  try {
    const raw: unknown = JSON.parse(text);
    if (typeof raw !== "object" || raw === null) return emptyLayout();
    const r = raw as Record<string, unknown>;
    if (typeof r.sections !== "object" || r.sections === null || Array.isArray(r.sections)) {
      return emptyLayout();
    }
    // A group that is not {id, title, rows} is dropped, so that a hand-edited or foreign
    // value can never break the window.
    const sections: Record<string, LGroup[]> = {};
    for (const [id, groups] of Object.entries(r.sections as Record<string, unknown>)) {
      if (!Array.isArray(groups)) continue;
      sections[id] = groups.filter(isGroup).map((g) => ({
        id: g.id,
        title: g.title,
        rows: g.rows.filter((row): row is string => typeof row === "string"),
      }));
    }
    return { sections, widths: (r.widths as Layout["widths"] | undefined) ?? null };
  } catch {
    return emptyLayout();
  }
}

export function loadLayout(): Layout {
  try {
    return parseLayout(localStorage.getItem(LAYOUT_KEY));
  } catch {
    return emptyLayout();
  }
}

export function saveLayout(layout: Layout): void {
  try {
    localStorage.setItem(LAYOUT_KEY, JSON.stringify(layout));
  } catch {
    // The arrangement holds for this window.
  }
}
