// The chart's tool-rail controls: one list of ids, order and section headings that both the
// chart's rails and the settings screen's placement pane walk, so neither can offer a control the
// other does not know. Each control sits on the left rail, on the top strip or nowhere.

import { CHART_INTERVALS, SECONDS_INTERVALS } from "../shared/timeframes";

export type ChartToolPlace = "left" | "top" | "off";

export interface ChartToolSection {
  id: "draw" | "overlays" | "indicators" | "trade" | "style" | "tf";
  label: string;
  hint: string;
  tools: readonly { id: string; label: string }[];
}

export const CHART_TOOL_SECTIONS: readonly ChartToolSection[] = [
  {
    id: "draw",
    label: "Drawing tools",
    hint: "One button each. The magnet snaps new drawings to nearby candle points.",
    tools: [
      { id: "cursor", label: "Cursor" },
      { id: "line", label: "Trendline" },
      { id: "ray", label: "Ray" },
      { id: "fib", label: "Fibonacci" },
      { id: "arrow", label: "Arrow" },
      { id: "rect", label: "Rectangle" },
      { id: "triangle", label: "Triangle" },
      { id: "text", label: "Text" },
      { id: "horizontal", label: "Level" },
      { id: "alert", label: "Price alert" },
      { id: "magnet", label: "Magnet" },
    ],
  },
  {
    id: "overlays",
    label: "Overlays",
    hint: "Tools you place on the chart yourself. Every indicator and overlay is enabled from Indicators.",
    tools: [
      { id: "frvp", label: "Volume profile" },
      { id: "avwap", label: "Anchored VWAP" },
    ],
  },
  {
    id: "indicators",
    label: "Indicators",
    hint: "Add or enable any indicator/overlay — this is the one place to do it.",
    tools: [{ id: "studies", label: "Indicators" }],
  },
  {
    id: "trade",
    label: "Trade",
    hint: "Position tickets and the on-chain panel for this symbol.",
    tools: [
      { id: "long", label: "New long" },
      { id: "short", label: "New short" },
      { id: "onchain", label: "On-chain" },
    ],
  },
  {
    id: "style",
    label: "Candle style",
    hint: "How the price series is drawn.",
    tools: [
      { id: "style-candles", label: "Candles" },
      { id: "style-hollow", label: "Hollow" },
      { id: "style-bars", label: "Bars (OHLC)" },
      { id: "style-heikin", label: "Heikin Ashi" },
      { id: "style-line", label: "Line" },
    ],
  },
  {
    id: "tf",
    label: "Timeframes",
    hint: "Which timeframe buttons the chart carries. All of them sit on the top strip by default — hide the ones you never use.",
    tools: [
      ...[...SECONDS_INTERVALS, ...CHART_INTERVALS].map((i) => ({ id: `tf-${i}`, label: i })),
      { id: "tf-custom", label: "Custom…" },
    ],
  },
];

export const CHART_TOOL_IDS: readonly string[] = CHART_TOOL_SECTIONS.flatMap((s) =>
  s.tools.map((t) => t.id),
);

const SECTION_OF = new Map<string, ChartToolSection["id"]>(
  CHART_TOOL_SECTIONS.flatMap((s) => s.tools.map((t) => [t.id, s.id] as const)),
);

function defaultPlace(id: string): ChartToolPlace {
  if ((SECONDS_INTERVALS as readonly string[]).some((i) => id === `tf-${i}`)) return "off";
  if (id.startsWith("tf-") || id === "studies") return "top";
  return "left";
}

/** Seconds timeframes hidden; every other timeframe and the indicator button on the top strip;
 *  everything else on the left rail. */
export const DEFAULT_CHART_TOOLBAR: Readonly<Record<string, ChartToolPlace>> = Object.freeze(
  Object.fromEntries(CHART_TOOL_IDS.map((id) => [id, defaultPlace(id)])),
);

const isPlace = (v: unknown): v is ChartToolPlace => v === "left" || v === "top" || v === "off";

/** A full placement map from a stored value of any shape: a control's own valid place wins; else
 *  the place an older build stored for its whole section, unless that was "left" (the old form's
 *  default, which says nothing about a control that now has its own default); else the default.
 *  Unknown ids are dropped. */
export function normalizeChartToolbar(stored: unknown): Record<string, ChartToolPlace> {
  const raw =
    typeof stored === "object" && stored !== null && !Array.isArray(stored)
      ? (stored as Record<string, unknown>)
      : {};
  const out: Record<string, ChartToolPlace> = {};
  for (const id of CHART_TOOL_IDS) {
    const own = raw[id];
    const bySection = raw[SECTION_OF.get(id) ?? ""];
    if (isPlace(own)) out[id] = own;
    else if (isPlace(bySection) && bySection !== "left") out[id] = bySection;
    else out[id] = DEFAULT_CHART_TOOLBAR[id]!;
  }
  return out;
}

/** The ids placed on `place`, in rail order. */
export function chartToolsOn(
  toolbar: Readonly<Record<string, ChartToolPlace>>,
  place: Exclude<ChartToolPlace, "off">,
): string[] {
  return CHART_TOOL_IDS.filter((id) => toolbar[id] === place);
}

/** The section a control belongs to (a divider goes between neighbours of different sections). */
export function chartToolSection(id: string): ChartToolSection["id"] | undefined {
  return SECTION_OF.get(id);
}
