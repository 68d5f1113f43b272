// Scenarios: named templates that build a whole dock tree from a list of symbols, or an empty tree
// whose slots wait for a coin. A ladder and a chart built for one slot share one instance tag:
// that alone binds them (a pick renames both, and they form one link endpoint).

import { tr } from "@halvern/ui";
import {
  genNodeId,
  makeInstancePanelId,
  type DockNode,
  type PanelId,
  type SplitNode,
  type StackNode,
} from "./tree";

export type ScenarioId = "focus" | "quad-ladder-top" | "quad-chart-top" | "custom";

export interface ScenarioMeta {
  readonly id: ScenarioId;
  readonly label: string;
  readonly detail: string;
  /** Symbols the scenario lays out; 0: not a template. */
  readonly slots: number;
}

function row(id: ScenarioId, label: string, detail: string, slots: number): ScenarioMeta {
  return {
    id,
    slots,
    get label() {
      return tr(label);
    },
    get detail() {
      return tr(detail);
    },
  };
}

/** In menu order; labels and details are translated as they are read. */
export const SCENARIOS: readonly ScenarioMeta[] = [
  row("focus", "Focus", "One symbol: ladder, chart, tape, screener — left to right.", 1),
  row(
    "quad-ladder-top",
    "Quad · ladders on top",
    "Four symbols side by side, each a ladder with its chart beneath it.",
    4,
  ),
  row(
    "quad-chart-top",
    "Quad · charts on top",
    "Four symbols side by side, each a chart with its ladder beneath it.",
    4,
  ),
  row(
    "custom",
    "Custom",
    "Your own arrangement. Nothing is rebuilt for you; symbols still fill the ladders you have.",
    0,
  ),
];

/** The row of that id, or the first row for an id not in the table. */
export function scenarioMeta(id: string): ScenarioMeta {
  return SCENARIOS.find((s) => s.id === id) ?? (SCENARIOS[0] as ScenarioMeta);
}

export function isScenarioId(id: unknown): id is ScenarioId {
  return SCENARIOS.some((s) => s.id === id);
}

// Scenario trees may be inserted into a tree stored by an earlier run, so their ids rise from a
// per-launch base like every other node id of the window.
const SC_BASE = Date.now() % 1_000_000_000;
let scCounter = 0;

function scId(): string {
  scCounter += 1;
  return `sc${SC_BASE * 1000 + scCounter}`;
}

function stack(panel: PanelId): StackNode {
  return { type: "stack", id: scId(), panels: [panel], active: panel };
}

/** One symbol's column: ladder and chart sharing a fresh tag, the chart with the larger share. */
function symbolColumn(symbol: string, chartsOnTop: boolean): SplitNode {
  const tag = genNodeId("inst");
  const ladder = stack(makeInstancePanelId("ladder", symbol, tag));
  const chart = stack(makeInstancePanelId("chart", symbol, tag));
  return {
    type: "split",
    id: scId(),
    orientation: "col",
    children: chartsOnTop ? [chart, ladder] : [ladder, chart],
    sizes: chartsOnTop ? [0.6, 0.4] : [0.4, 0.6],
  };
}

function columns(symbols: readonly string[], chartsOnTop: boolean): DockNode {
  // The root's id is taken before its children's.
  const id = scId();
  return {
    type: "split",
    id,
    orientation: "row",
    children: symbols.map((s) => symbolColumn(s, chartsOnTop)),
    sizes: symbols.map(() => 1 / symbols.length),
  };
}

/** The scenario's tree for these symbols, or null when it builds none. */
export function buildScenarioTree(id: ScenarioId, symbols: readonly string[]): DockNode | null {
  switch (id) {
    case "custom":
      return null;
    case "focus": {
      const symbol = symbols[0];
      if (!symbol) return null;
      const rootId = scId();
      const tag = genNodeId("inst");
      return {
        type: "split",
        id: rootId,
        orientation: "row",
        children: [
          stack(makeInstancePanelId("ladder", symbol, tag)),
          stack(makeInstancePanelId("chart", symbol, tag)),
          stack("tape"),
          stack("watchlist"),
        ],
        sizes: [0.2, 0.45, 0.17, 0.18],
      };
    }
    case "quad-ladder-top":
    case "quad-chart-top": {
      const chosen = symbols.slice(0, 4).filter((s) => s !== "");
      if (chosen.length === 0) return null;
      return columns(chosen, id === "quad-chart-top");
    }
  }
}

/** Every slot an empty coin picker; null for scenarios of fewer than two slots. */
export function buildTemplateTree(id: ScenarioId): DockNode | null {
  const { slots } = scenarioMeta(id);
  if (slots < 2) return null;
  return columns(
    Array.from({ length: slots }, () => ""),
    id === "quad-chart-top",
  );
}
