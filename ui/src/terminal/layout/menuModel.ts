// The three menus of the main window and of every dock window, as data: Settings jumps to a
// settings section, Windows hands drags and layouts to the dock through page events, Help opens
// the about page and asks for an update check.

import { tr } from "@halvern/ui";
import type { DockNode } from "./tree";
import { getLayoutSettings, setScenario } from "./layoutSettings";
import { getSavedLayouts, layoutTree } from "./savedLayouts";
import { buildTemplateTree, SCENARIOS, type ScenarioId } from "./scenarios";
import { CHECK_UPDATE_EVENT } from "../../services/updateCheck";

export interface MenuItem {
  label: string;
  hint?: string;
  disabled?: boolean;
  onClick?: () => void;
  /** A drag source reacts to the press; an item is either an action or a drag source. */
  onDragStart?: (clientX: number, clientY: number) => void;
  children?: MenuItem[];
  separatorBefore?: boolean;
}

export type MenuId = "settings" | "windows" | "help";

export const MENU_DRAG_PANEL = "ht:menu-drag-panel";
export const MENU_DRAG_TREE = "ht:menu-drag-tree";
export const APPLY_LAYOUT = "ht:applyLayout";

export type TreeSeed = { kind: "full" } | { template: ScenarioId };

export interface MenuDragPanel {
  panelId: string;
  clientX: number;
  clientY: number;
}

export interface MenuDragTree {
  seed: TreeSeed;
  label: string;
  clientX: number;
  clientY: number;
}

function raise(name: string, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

export function applyLayout(tree: DockNode): void {
  raise(APPLY_LAYOUT, tree);
}

/** Base panels offered by "Add panel", in order; texts are translated when the menu is built. */
const BASE_PANELS: readonly (readonly [string, string, string])[] = [
  ["chart", "Chart", "Price chart — follows the symbol tabs"],
  ["ladder", "Order book", "Ladder for the active symbol"],
  ["tape", "Tape", "Trade tape for the current symbol"],
  ["watchlist", "Screener", "The whole USDT-perp universe, sortable"],
  ["radar", "Radar", "Big resting limits across all symbols"],
  ["onchain", "On-chain · coin", "This window's active symbol"],
  ["onchain-market", "On-chain · market", "Movers, whale board, unlocks"],
  ["grid", "Charts grid", "A grid of full charts, several symbols"],
  ["positions", "Positions", "Open position for the symbol"],
  ["orders", "Open orders", "List of placed orders"],
];

const SETTINGS_ITEMS: readonly (readonly [string, string])[] = [
  ["Appearance", "appearance"],
  ["Top bar", "topbar"],
  ["Chart", "chart"],
  ["Order book", "orderbook"],
  ["SL/TP markers", "markers"],
  ["Trading", "trading"],
  ["Hotkeys & mouse", "hotkeys"],
  ["Alerts & notifications", "alerts"],
  ["System", "system"],
];

export interface MenuHandlers {
  openSettings: (section?: string) => void;
  /** Absent: a scenario pick sets the global layout scenario. */
  applyScenario?: (id: ScenarioId) => void;
  /** Asks for the name of a new saved layout; resolves null when cancelled. */
  askLayoutName: () => Promise<string | null>;
  saveLayout: (name: string) => void;
}

function dragTree(seed: TreeSeed, label: string): (x: number, y: number) => void {
  return (clientX, clientY) =>
    raise(MENU_DRAG_TREE, { seed, label, clientX, clientY } satisfies MenuDragTree);
}

function templateItems(h: MenuHandlers): MenuItem[] {
  const active = getLayoutSettings().scenario;
  const apply = h.applyScenario ?? setScenario;
  const items: MenuItem[] = SCENARIOS.filter((s) => s.slots > 1).map((s) => {
    const label = `${s.label} — ${tr("new window")}`;
    return {
      label,
      hint: `${s.detail} ${tr("Opens a separate window; you pick the coins.")}`,
      onDragStart: dragTree({ template: s.id }, label),
    };
  });
  SCENARIOS.forEach((s, i) =>
    items.push({
      label: `${s.id === active ? "✓ " : "   "}${s.label} — ${tr("this window")}`,
      hint: s.detail,
      separatorBefore: i === 0,
      onClick: () => apply(s.id),
    }),
  );
  const saved = getSavedLayouts();
  items.push({
    label: saved.length > 0 ? `${tr("Saved layouts")} (${saved.length})` : tr("Saved layouts"),
    disabled: saved.length === 0,
    separatorBefore: true,
    children: saved.map((l) => ({
      label: l.name,
      onClick: () => {
        const tree = layoutTree(l.id);
        if (tree) applyLayout(tree);
      },
    })),
  });
  items.push({
    label: tr("New blank layout"),
    hint: tr(
      "Empty panels to arrange from. Pick coins in each, add more with “+ Panel”, drag to place them, then save.",
    ),
    separatorBefore: true,
    onClick: () => {
      const tree = buildTemplateTree("quad-ladder-top");
      if (tree) applyLayout(tree);
    },
  });
  items.push({
    label: tr("Save current arrangement…"),
    onClick: () => {
      void h.askLayoutName().then((name) => {
        const trimmed = name?.trim() ?? "";
        if (trimmed !== "") h.saveLayout(trimmed);
      });
    },
  });
  return items;
}

export function buildMenu(id: MenuId, h: MenuHandlers): MenuItem[] {
  if (id === "settings") {
    return [
      ...SETTINGS_ITEMS.map(([label, section]) => ({
        label: tr(label),
        onClick: () => h.openSettings(section),
      })),
      { label: tr("All settings…"), separatorBefore: true, onClick: () => h.openSettings() },
    ];
  }
  if (id === "windows") {
    const panels: MenuItem[] = BASE_PANELS.map(([panelId, label, hint]) => ({
      label: tr(label),
      hint: tr(hint),
      onDragStart: (clientX, clientY) =>
        raise(MENU_DRAG_PANEL, { panelId, clientX, clientY } satisfies MenuDragPanel),
    }));
    const full = tr("Full window");
    panels.push({
      label: full,
      hint: tr("Ladder + chart + screener — the default arrangement. Opens as its own window."),
      separatorBefore: true,
      onDragStart: dragTree({ kind: "full" }, full),
    });
    return [
      { label: tr("Add panel"), children: panels },
      { label: tr("Template"), separatorBefore: true, children: templateItems(h) },
    ];
  }
  return [
    { label: tr("About"), onClick: () => h.openSettings("system") },
    { label: tr("Check for updates"), onClick: () => raise(CHECK_UPDATE_EVENT) },
  ];
}

export const MENU_TITLES: readonly (readonly [MenuId, string])[] = [
  ["settings", "Settings"],
  ["windows", "Windows"],
  ["help", "Help"],
];
