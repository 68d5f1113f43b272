// The saved ladder and trade settings mapped to the ladder canvas's inputs. Every ladder passes
// its settings through here, so all ladders look the same.

import type { LadderSettings, TradeSettings } from "../../prefs/panelSettings";
import type { ClusterView } from "./gridFrame";

export type HighlightColorKey = "acc" | "warn" | "violet" | "bull" | "bear";

export interface LadderViewProps {
  qtyUnit: "usd" | "coin";
  /** The depth volume cells: a gradient filling the cell, or a solid bar. */
  volumeStyle: "bar" | "fill";
  qtyScaleMode: "auto" | "manual";
  qtyScaleUsd: number;
  qtyHighlightMode: "auto" | "manual";
  qtyHighlightUsd: number;
  /** A theme key, resolved at paint time so a theme switch follows; violet is a fixed colour. */
  highlightColor: HighlightColorKey;
  gridStepPrice: number;
  ruleEveryRows: number;
  minorRuleEveryRows: number;
  hideBeyondPct: number;
  flyThresholdUsd: number;
  focusMode: boolean;
  showVolumeNodes: boolean;
  showLiqLevels: boolean;
  showBotTicks: boolean;
  showClusters: boolean;
  clusterView: ClusterView;
  clusterTfSeconds: number;
  clusterCols: number;
  qtyCellWidth: number;
  clusterImbalance: boolean;
  imbalanceRatio: number;
  imbalanceStack: number;
  clusterDeltaExtremes: boolean;
  clusterUnfinished: boolean;
  leadingLine: boolean;
  tickSizeScale: number;
  tickShowLabel: boolean;
  tickConnector: boolean;
  tickCount: number;
  previewRR: number;
}

const HIGHLIGHT: Readonly<Record<string, HighlightColorKey>> = {
  accent: "acc",
  amber: "warn",
  violet: "violet",
  bull: "bull",
  bear: "bear",
};

export const VIOLET = "#8B7CFF";

export function ladderViewProps(
  ladder: LadderSettings,
  trade: Pick<TradeSettings, "previewRR">,
): LadderViewProps {
  const focus = ladder.focusMode === true;
  return {
    qtyUnit: ladder.qtyUnit === "usd" ? "usd" : "coin",
    volumeStyle: ladder.volumeStyle === "bar" ? "bar" : "fill",
    qtyScaleMode: ladder.qtyScaleMode,
    qtyScaleUsd: ladder.qtyScaleUsd,
    qtyHighlightMode: ladder.qtyHighlightMode,
    qtyHighlightUsd: ladder.qtyHighlightUsd,
    highlightColor: HIGHLIGHT[ladder.qtyHighlightColor] ?? "acc",
    gridStepPrice: ladder.gridStepPrice,
    ruleEveryRows: ladder.ruleEveryRows,
    minorRuleEveryRows: ladder.minorRuleEveryRows,
    hideBeyondPct: ladder.hideBeyondPct,
    flyThresholdUsd: ladder.flyThresholdUsd,
    focusMode: focus,
    showVolumeNodes: ladder.showVolumeNodes && !focus,
    showLiqLevels: ladder.showVolumeNodes && !focus,
    showBotTicks: ladder.showBotTicks && !focus,
    showClusters: ladder.showClusters,
    clusterView: ladder.clusterView,
    clusterTfSeconds: ladder.clusterTfSeconds,
    clusterCols: ladder.clusterCols,
    qtyCellWidth: ladder.qtyCellWidth,
    clusterImbalance: ladder.clusterImbalance,
    imbalanceRatio: ladder.imbalanceRatio,
    imbalanceStack: ladder.imbalanceStack,
    clusterDeltaExtremes: ladder.clusterDeltaExtremes,
    clusterUnfinished: ladder.clusterUnfinished,
    leadingLine: ladder.leadingLine,
    tickSizeScale: ladder.tickSizeScale,
    tickShowLabel: ladder.tickShowLabel,
    tickConnector: ladder.tickConnector,
    tickCount: ladder.tickCount,
    previewRR: trade.previewRR,
  };
}
