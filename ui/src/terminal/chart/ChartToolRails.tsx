// The chart's two tool rails: every control the trader placed on the left rail floats over the
// plot's left edge, every one placed on the top strip sits above the plot, in the order of the one
// list of rail controls; a control this chart cannot offer (no interval switching, no trading)
// renders nothing wherever it is placed. The gear at the foot of the left rail opens the chart's
// settings whatever the placements say.

import { Fragment, useState, type ReactNode } from "react";
import { tr } from "@halvern/ui";
import {
  chartToolSection,
  chartToolsOn,
  CHART_TOOL_SECTIONS,
  type ChartToolPlace,
} from "../../settings/chartTools";
import type { ChartStyle } from "../../settings/chartSettings";
import { PanelSettingsSection } from "../../settings/window/PanelSettingsSection";
import { isCustomInterval } from "./klines";
import type { ActiveTool } from "./drawings/DrawingLayer";
import type { Direction } from "./ticket/chartRisk";

const DRAW_TOOLS: Readonly<Record<string, { label: string; title: string }>> = {
  cursor: { label: "↖", title: "Cursor" },
  line: { label: "╱", title: "Trendline" },
  ray: { label: "↗", title: "Ray" },
  fib: { label: "F", title: "Fibonacci retracement — 2 clicks to anchor" },
  arrow: { label: "➚", title: "Arrow" },
  rect: { label: "▭", title: "Rectangle" },
  triangle: { label: "△", title: "Triangle" },
  text: { label: "T", title: "Text" },
  horizontal: { label: "─", title: "Level" },
  alert: { label: "!", title: "Price-touch alert" },
};

const STYLES: Readonly<Record<string, { style: ChartStyle; label: string }>> = {
  "style-candles": { style: "candles", label: "▮" },
  "style-hollow": { style: "hollow", label: "▯" },
  "style-bars": { style: "bars", label: "|" },
  "style-heikin": { style: "heikin", label: "HA" },
  "style-line": { style: "line", label: "∿" },
};

const TF_LABELS = new Map(
  CHART_TOOL_SECTIONS.find((s) => s.id === "tf")!.tools.map((t) => [t.id, t.label]),
);

export interface ChartToolRailsProps {
  toolbar: Readonly<Record<string, ChartToolPlace>>;
  chartStyle: ChartStyle;
  onChartStyle: (style: ChartStyle) => void;
  /** Drawing tools: none without a drawing layer. */
  tool?: ActiveTool;
  onSetTool?: (tool: ActiveTool) => void;
  magnet: boolean;
  onToggleMagnet?: () => void;
  /** The order ticket's long and short buttons: none when the chart does not trade. */
  ticket: Direction | null;
  onTicket?: (d: Direction) => void;
  interval: string;
  onIntervalChange?: (interval: string) => void;
  /** The indicator button with its quick bar, laid out for the rail it sits on. */
  studies?: (vertical: boolean) => ReactNode;
}

function CustomInterval({ onChange }: { onChange: (i: string) => void }) {
  const [custom, setCustom] = useState("");
  return (
    <input
      className="ht-chart__custom"
      inputMode="numeric"
      placeholder={tr("min")}
      title={tr("Custom interval in minutes")}
      value={custom}
      onChange={(e) => setCustom(e.target.value.replace(/\D/g, ""))}
      onKeyDown={(e) => {
        if (e.key === "Enter" && custom !== "") onChange(`custom:${custom}`);
      }}
    />
  );
}

export function ChartToolRails(props: ChartToolRailsProps) {
  const [gear, setGear] = useState(false);
  const { interval, onIntervalChange } = props;

  const toolButton = (id: string, on: boolean, label: string, title: string, run: () => void) => (
    <button
      type="button"
      className={on ? "ht-chart__tool ht-chart__tool--on" : "ht-chart__tool"}
      title={title}
      aria-label={title}
      aria-pressed={on}
      data-tool={id}
      onClick={run}
    >
      {label}
    </button>
  );

  /** The control of an id, or null when this chart cannot offer it. */
  const control = (id: string, place: "left" | "top"): ReactNode => {
    if (id === "studies") return props.studies?.(place === "left") ?? null;
    const draw = DRAW_TOOLS[id];
    if (draw !== undefined) {
      const { tool, onSetTool } = props;
      if (tool === undefined || onSetTool === undefined) return null;
      return toolButton(id, tool === id, draw.label, tr(draw.title), () =>
        onSetTool(id as ActiveTool),
      );
    }
    const style = STYLES[id];
    if (style !== undefined) {
      return toolButton(
        id,
        props.chartStyle === style.style,
        style.label,
        `${tr("Chart style")}: ${style.style}`,
        () => props.onChartStyle(style.style),
      );
    }
    if (id === "magnet") {
      if (!props.onToggleMagnet || props.tool === undefined) return null;
      return toolButton(
        id,
        props.magnet,
        "⊙",
        tr("Magnet — snap to candle OHLC"),
        props.onToggleMagnet,
      );
    }
    if (id === "long" || id === "short") {
      const onTicket = props.onTicket;
      if (!onTicket) return null;
      return toolButton(
        id,
        props.ticket === id,
        id === "long" ? "L" : "S",
        id === "long"
          ? tr("New LONG — position ticket on the chart")
          : tr("New SHORT — position ticket on the chart"),
        () => onTicket(id),
      );
    }
    if (id === "tf-custom") {
      if (!onIntervalChange) return null;
      return (
        <>
          <CustomInterval onChange={onIntervalChange} />
          {isCustomInterval(interval) && (
            <span className="ht-chart__tf ht-chart__tf--on">{interval.slice(7)}m</span>
          )}
        </>
      );
    }
    const tf = TF_LABELS.get(id);
    if (tf !== undefined) {
      if (!onIntervalChange) return null;
      return (
        <button
          type="button"
          className={tf === interval ? "ht-chart__tf ht-chart__tf--on" : "ht-chart__tf"}
          data-tool={id}
          onClick={() => onIntervalChange(tf)}
        >
          {tf}
        </button>
      );
    }
    return null;
  };

  /** The rendered controls of a place, with a divider between neighbours of different sections. */
  const railOf = (place: "left" | "top"): ReactNode[] => {
    const out: ReactNode[] = [];
    let lastSection: string | undefined;
    for (const id of chartToolsOn(props.toolbar, place)) {
      const node = control(id, place);
      if (node === null) continue;
      const section = chartToolSection(id);
      const divider = lastSection !== undefined && section !== lastSection;
      lastSection = section;
      out.push(
        <Fragment key={id}>
          {divider && <span className="ht-chart__raildiv" aria-hidden />}
          {node}
        </Fragment>,
      );
    }
    return out;
  };

  const top = railOf("top");
  const left = railOf("left");
  return (
    <>
      {top.length > 0 && <div className="ht-chart__intervals">{top}</div>}
      <div className="ht-chart__rail">
        {left}
        {left.length > 0 && <span className="ht-chart__raildiv" aria-hidden />}
        {toolButton("settings", false, "⚙", tr("Chart settings"), () => setGear(true))}
      </div>
      {gear && <PanelSettingsSection section="chart" onClose={() => setGear(false)} />}
    </>
  );
}
