// The chart's two tool rails: every control the trader placed on the left rail stands left of the
// plot, every one placed on the top strip sits above the plot, in the order of the one
// list of rail controls; a control this chart cannot offer (no interval switching, no trading)
// renders nothing wherever it is placed. The gear at the foot of the left rail opens the chart's
// settings whatever the placements say.

import { Fragment, useContext, useEffect, useState, type ReactNode } from "react";
import { tr } from "@halvern/ui";
import {
  chartToolSection,
  chartToolsOn,
  CHART_TOOL_SECTIONS,
  type ChartToolPlace,
} from "../../prefs/chartTools";
import type { ChartStyle } from "../../prefs/chartSettings";
import { PanelSettingsViewContext } from "../panelSettingsView";
import { promptDialog } from "../../shared/dialogs";
import type { AvwapPlacing } from "./avwapPlacing";
import { customMinutes, isCustomInterval } from "../../market/candles/klines";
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
  /** The FRVP overlay's switch: none while this chart does not draw the overlay. */
  frvp?: { on: boolean; onToggle: () => void };
  /** The anchored VWAP's placing: none without a chart to click. */
  avwap?: AvwapPlacing;
  /** The symbol on view, for the on-chain button's title. */
  symbol: string;
  onOpenOnchain?: (symbol: string) => void;
  /** False on an unfocused chart: the rails hide and let the pointer through, in place. */
  visible?: boolean;
  /** Receives the rails' measured size whenever it changes. */
  onInset?: (inset: RailInset) => void;
}

/** The left rail's width and the top strip's height, CSS px. */
export interface RailInset {
  left: number;
  top: number;
}

/** The interval a "Custom timeframe" answer asks for: the rounded minutes, or null for a
 *  cancelled, unreadable or non-positive answer. */
export function customIntervalFromAnswer(answer: string | null): string | null {
  if (answer === null || answer.trim() === "") return null;
  const minutes = Math.round(Number(answer.trim()));
  return Number.isFinite(minutes) && minutes >= 1 ? `custom:${minutes}` : null;
}

async function askCustomInterval(interval: string, onChange: (i: string) => void): Promise<void> {
  const answer = await promptDialog({
    title: tr("Custom timeframe"),
    message: tr("Minutes per bar."),
    initial: isCustomInterval(interval) ? String(customMinutes(interval)) : "7",
    placeholder: tr("e.g. 7"),
  });
  const next = customIntervalFromAnswer(answer);
  if (next !== null) onChange(next);
}

function avwapTitle(avwap: AvwapPlacing): string {
  if (avwap.set) return tr("Anchored VWAP — click to clear");
  if (avwap.placing) return tr("Click a candle to anchor…");
  return tr(
    "Anchored VWAP — click, then click a candle: the volume-weighted average price from that bar on",
  );
}

/** Keeps the rails' measured size: the left rail's width and the top strip's height. */
function useRailInset(
  left: HTMLElement | null,
  top: HTMLElement | null,
  onInset: ((inset: RailInset) => void) | undefined,
) {
  useEffect(() => {
    if (onInset === undefined) return;
    const measure = () => onInset({ left: left?.offsetWidth ?? 0, top: top?.offsetHeight ?? 0 });
    measure();
    const watch = new ResizeObserver(measure);
    if (left) watch.observe(left);
    if (top) watch.observe(top);
    return () => watch.disconnect();
  }, [left, top, onInset]);
}

export function ChartToolRails(props: ChartToolRailsProps) {
  const [gear, setGear] = useState(false);
  const showSettings = useContext(PanelSettingsViewContext);
  const [leftEl, setLeftEl] = useState<HTMLDivElement | null>(null);
  const [topEl, setTopEl] = useState<HTMLDivElement | null>(null);
  const { interval, onIntervalChange } = props;
  useRailInset(leftEl, topEl, props.onInset);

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
    if (id === "frvp") {
      const frvp = props.frvp;
      if (!frvp) return null;
      return toolButton(
        id,
        frvp.on,
        "VP",
        tr("Volume profile (FRVP) — drag the zone edges"),
        frvp.onToggle,
      );
    }
    if (id === "avwap") {
      const avwap = props.avwap;
      if (!avwap) return null;
      return toolButton(id, avwap.set || avwap.placing, "AV", avwapTitle(avwap), avwap.press);
    }
    if (id === "onchain") {
      const open = props.onOpenOnchain;
      if (!open) return null;
      return toolButton(
        id,
        false,
        "⛓",
        tr("On-chain for {s} — money flow, whales, supply", { s: props.symbol }),
        () => open(props.symbol),
      );
    }
    if (id === "tf-custom") {
      if (!onIntervalChange) return null;
      const custom = isCustomInterval(interval);
      return (
        <button
          type="button"
          className={custom ? "ht-chart__tf ht-chart__tf--on" : "ht-chart__tf"}
          data-tool={id}
          title={tr("Custom timeframe — N minutes per bar, aggregated from a native base")}
          onClick={() => void askCustomInterval(interval, onIntervalChange)}
        >
          {custom ? `×${customMinutes(interval)}` : tr("Custom…")}
        </button>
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
          title={tf}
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
  const hidden = props.visible === false ? " ht-chart__rails--hidden" : "";
  return (
    <>
      {top.length > 0 && (
        <div className={`ht-chart__intervals${hidden}`} ref={setTopEl}>
          {top}
        </div>
      )}
      <div className={`ht-chart__rail${hidden}`} ref={setLeftEl}>
        {left}
        {left.length > 0 && <span className="ht-chart__raildiv" aria-hidden />}
        {toolButton("settings", false, "⚙", tr("Chart settings"), () => setGear(true))}
      </div>
      {gear && showSettings?.({ section: "chart", onClose: () => setGear(false) })}
    </>
  );
}
