// The full chart panel with an idea's plan drawn as a display-only position block, in a drawing
// store of its own: read-only with the author's markup in the detail view, and the markup editor
// of the publish dialog. Neither trades, and neither touches the trader's own drawings.

import { lazy, Suspense, useState, type ReactNode } from "react";
import { DrawingProvider } from "../chart/drawings/DrawingProvider";
import type { ActiveTool } from "../chart/drawings/DrawingLayer";
import type { Drawing } from "../chart/drawings/drawingStore";
import { seedDrawings } from "./model";

// The chart library comes with the first chart in its own chunk, not with the main window.
const ChartPanel = lazy(() =>
  import("../chart/ChartPanel").then((m) => ({ default: m.ChartPanel })),
);

export interface ChartPlan {
  side: "LONG" | "SHORT";
  entry: number | null;
  sl: number | null;
  tps: readonly number[];
}

/** The position block's inputs for a plan: nothing without a positive entry. */
export function planBlock(plan: ChartPlan) {
  const tps = plan.tps.filter((t) => t > 0);
  const entry = plan.entry !== null && plan.entry > 0 ? plan.entry : null;
  return {
    entryPrice: entry,
    slPrice: entry !== null && plan.sl !== null && plan.sl > 0 ? plan.sl : null,
    tpPrice: entry !== null ? (tps[0] ?? null) : null,
    tpLevels: entry !== null && tps.length > 1 ? tps : undefined,
    entrySide:
      entry !== null ? (plan.side === "LONG" ? ("BUY" as const) : ("SELL" as const)) : null,
  };
}

/** The store's seed is read once, as the provider mounts: key the provider by what it shows. */
function Isolated({
  symbol,
  drawings,
  children,
}: {
  symbol: string;
  drawings: readonly Drawing[];
  children: ReactNode;
}) {
  const [initial] = useState(() => seedDrawings(symbol, drawings));
  return (
    <DrawingProvider isolated initial={initial}>
      {children}
    </DrawingProvider>
  );
}

/** The author's chart: their markup and studies over the plan, without chrome and without any
 *  way to change it (presses pass through the markup to the chart's own pan and zoom). */
export function ReadOnlyPlanChart(p: {
  symbol: string;
  interval: string;
  plan: ChartPlan;
  drawings: readonly Drawing[];
  studies: { frvp: boolean; globalLevels: boolean };
  height: number;
}) {
  const block = planBlock(p.plan);
  return (
    <div className="st-planchart st-planchart--readonly" style={{ height: p.height }}>
      <Isolated symbol={p.symbol} drawings={p.drawings}>
        <Suspense fallback={null}>
          <ChartPanel
            {...block}
            symbol={p.symbol}
            interval={p.interval}
            chromeVisible={false}
            activeDrawTool="cursor"
            frvpEnabled={p.studies.frvp}
            globalLevelsEnabled={p.studies.globalLevels}
          />
        </Suspense>
      </Isolated>
    </div>
  );
}

/** The publish dialog's own study switches: they never change the trader's chart settings. */
export interface EditorStudies {
  frvp: boolean;
  gravity: boolean;
  globalLevels: boolean;
  liquidations: boolean;
}

export const NO_EDITOR_STUDIES: EditorStudies = {
  frvp: false,
  gravity: false,
  globalLevels: false,
  liquidations: false,
};

/** The publish dialog's chart: every drawing tool, the dialog's study switches, the plan's lines.
 *  It draws into the isolated store of the `EditorDrawings` around it. */
export function PlanEditorChart(p: {
  symbol: string;
  plan: ChartPlan;
  height: number;
  studies: EditorStudies;
  onToggleStudy: (key: keyof EditorStudies) => void;
}) {
  const [interval, setInterval] = useState("15m");
  const [tool, setTool] = useState<ActiveTool>("cursor");
  const [magnet, setMagnet] = useState(false);
  const block = planBlock(p.plan);
  const { studies, onToggleStudy } = p;
  return (
    <div className="st-planchart" style={{ height: p.height }}>
      <Suspense fallback={null}>
        <ChartPanel
          {...block}
          symbol={p.symbol}
          interval={interval}
          onIntervalChange={setInterval}
          activeDrawTool={tool}
          onSetDrawTool={setTool}
          onDrawToolDone={() => setTool("cursor")}
          isMagnet={magnet}
          onToggleMagnet={() => setMagnet((m) => !m)}
          frvpEnabled={studies.frvp}
          onToggleFrvp={() => onToggleStudy("frvp")}
          gravityEnabled={studies.gravity}
          onToggleGravity={() => onToggleStudy("gravity")}
          globalLevelsEnabled={studies.globalLevels}
          onToggleGlobalLevels={() => onToggleStudy("globalLevels")}
          liquidationsEnabled={studies.liquidations}
          onToggleLiquidations={() => onToggleStudy("liquidations")}
        />
      </Suspense>
    </div>
  );
}

/** The publish dialog's store: seeded with the caller's markup for the symbol it opens on. */
export function EditorDrawings(p: {
  symbol: string;
  drawings: readonly Drawing[];
  children: ReactNode;
}) {
  return (
    <Isolated symbol={p.symbol} drawings={p.drawings}>
      {p.children}
    </Isolated>
  );
}
