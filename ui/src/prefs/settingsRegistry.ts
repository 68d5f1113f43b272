// Every setting of the terminal described once: the window, its search, favourites, changed marks,
// resets and draft all work from these entries. An entry keeps no value of its own; it wraps the
// reader and writer of the store that owns the value, so a change made in the window is live in
// the terminal at once.

import type { ReactNode } from "react";

export type SectionId =
  | "appearance"
  | "topbar"
  | "chart"
  | "orderbook"
  | "markers"
  | "trading"
  | "hotkeys"
  | "alerts"
  | "system";

export interface SectionInfo {
  id: SectionId;
  label: string;
  labelRu: string;
}

export const SECTIONS: readonly SectionInfo[] = [
  { id: "appearance", label: "Appearance", labelRu: "Внешний вид" },
  { id: "topbar", label: "Top bar", labelRu: "Верхняя панель" },
  { id: "chart", label: "Chart", labelRu: "График" },
  { id: "orderbook", label: "Order book", labelRu: "Стакан" },
  { id: "markers", label: "SL/TP markers", labelRu: "Метки SL/TP, трейлинг" },
  { id: "trading", label: "Trading", labelRu: "Торговля" },
  { id: "hotkeys", label: "Hotkeys & mouse", labelRu: "Горячие клавиши" },
  { id: "alerts", label: "Alerts & notifications", labelRu: "Оповещения" },
  { id: "system", label: "System", labelRu: "Прочее" },
];

export function isSectionId(value: unknown): value is SectionId {
  return SECTIONS.some((s) => s.id === value);
}

export type PreviewArea =
  | "topbar"
  | "theme"
  | "font"
  | "ladder"
  | "tape"
  | "chart"
  | "toolbar"
  | "orders"
  | "alerts"
  | "hotkeys"
  | "layout";

export interface SelectOption {
  value: string;
  label: string;
}

export type ControlKind =
  | { type: "toggle" }
  | { type: "number"; min?: number; max?: number; step?: number; unit?: string; width?: number }
  | { type: "select"; options: readonly SelectOption[] }
  | { type: "segmented"; options: readonly SelectOption[] }
  | { type: "color" }
  | { type: "text"; placeholder?: string; password?: boolean }
  | { type: "custom" };

export interface SettingDef {
  id: string;
  section: SectionId;
  group: string;
  label: string;
  labelRu?: string;
  help?: string;
  kind: ControlKind;
  get: () => unknown;
  set: (value: unknown) => void;
  isDefault?: (value: unknown) => boolean;
  reset?: () => void;
  visual?: boolean;
  area?: PreviewArea;
  keywords?: readonly string[];
  when?: () => boolean;
  render?: () => ReactNode;
}

const SECTION_ORDER = new Map(SECTIONS.map((s, i) => [s.id, i]));

/** The entries of every section, in section order and, inside one, in the order given; a second
 *  entry with an id already taken is a programming error that stops loading. */
export function assembleRegistry(lists: readonly (readonly SettingDef[])[]): SettingDef[] {
  const seen = new Set<string>();
  const all: SettingDef[] = [];
  for (const list of lists) {
    for (const def of list) {
      if (seen.has(def.id)) throw new Error(`[settings] duplicate setting id: ${def.id}`);
      seen.add(def.id);
      all.push(def);
    }
  }
  // A stable sort keeps each section's own order.
  return all
    .map((def, i) => ({ def, i }))
    .sort(
      (a, b) =>
        (SECTION_ORDER.get(a.def.section) ?? 0) - (SECTION_ORDER.get(b.def.section) ?? 0) ||
        a.i - b.i,
    )
    .map(({ def }) => def);
}

const registered: (readonly SettingDef[])[] = [];
let registry: SettingDef[] = [];

/** Adds a module's entries; the sections register theirs when their module loads. */
export function registerSettings(defs: readonly SettingDef[]): void {
  const next = assembleRegistry([...registered, defs]);
  registered.push(defs);
  registry = next;
}

export function allSettings(): readonly SettingDef[] {
  return registry;
}

export function allSections(): readonly SectionInfo[] {
  return SECTIONS;
}

const visible = (def: SettingDef): boolean => def.when === undefined || def.when();

export function sectionSettings(
  section: SectionId,
  defs: readonly SettingDef[] = registry,
): SettingDef[] {
  return defs.filter((d) => d.section === section && visible(d));
}

export function sectionGroups(
  section: SectionId,
  defs: readonly SettingDef[] = registry,
): string[] {
  return [...new Set(sectionSettings(section, defs).map((d) => d.group))];
}

/** Every blank-separated term of the query must occur in the label, the Russian label, the help,
 *  the group or the keywords; a blank query matches. */
export function settingMatches(def: SettingDef, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (q === "") return true;
  const text = [def.label, def.labelRu ?? "", def.help ?? "", def.group, ...(def.keywords ?? [])]
    .join(" ")
    .toLowerCase();
  return q.split(/\s+/).every((term) => text.includes(term));
}

export function searchSettings(
  query: string,
  defs: readonly SettingDef[] = registry,
): SettingDef[] {
  if (query.trim() === "") return [];
  return defs.filter((d) => visible(d) && settingMatches(d, query));
}

/** Whether the entry's current value is not its built-in default. */
export function isChanged(def: SettingDef): boolean {
  return def.isDefault !== undefined && !def.isDefault(def.get());
}

export function sectionDirtyCount(
  section: SectionId,
  defs: readonly SettingDef[] = registry,
): number {
  return sectionSettings(section, defs).filter(isChanged).length;
}

export function resetSection(section: SectionId, defs: readonly SettingDef[] = registry): void {
  for (const def of defs) if (def.section === section) def.reset?.();
}

export function resetAll(defs: readonly SettingDef[] = registry): void {
  for (const def of defs) def.reset?.();
}

export function areaOf(def: SettingDef): PreviewArea | null {
  if (def.area !== undefined) return def.area;
  if (!def.visual) return null;
  const group = def.group.toLowerCase();
  switch (def.section) {
    case "appearance":
      if (def.id === "appearance.theme") return "theme";
      if (def.id === "appearance.textScale") return "font";
      if (def.id === "appearance.toastCorner") return "alerts";
      return "layout";
    case "topbar":
      return "topbar";
    case "markers":
      return def.id === "markers.chartArrows" ? "chart" : "ladder";
    case "chart":
      return group.includes("tool") ? "toolbar" : "chart";
    case "orderbook":
      return group.includes("tape") ? "tape" : "ladder";
    case "trading":
      return "orders";
    case "hotkeys":
      return "hotkeys";
    case "alerts":
      return "alerts";
    case "system":
      return "layout";
  }
}

/** The section's label in the interface language. */
export function sectionLabel(section: SectionId, russian: boolean): string {
  const info = SECTIONS.find((s) => s.id === section);
  if (!info) return section;
  return russian ? info.labelRu : info.label;
}
