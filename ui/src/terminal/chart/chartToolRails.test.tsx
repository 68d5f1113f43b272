import { afterEach, expect, it, vi } from "vitest";
import { cleanup, click, render } from "@halvern/ui/testing";
import { DEFAULT_CHART_TOOLBAR, type ChartToolPlace } from "../../settings/chartTools";
import { ChartToolRails, type ChartToolRailsProps } from "./ChartToolRails";

afterEach(cleanup);

const ids = (selector: string) =>
  [...document.querySelectorAll(`${selector} [data-tool]`)].map((b) => b.getAttribute("data-tool"));

function show(toolbar: Record<string, ChartToolPlace>, extra: Partial<ChartToolRailsProps> = {}) {
  const props: ChartToolRailsProps = {
    toolbar: { ...DEFAULT_CHART_TOOLBAR, ...toolbar },
    chartStyle: "candles",
    onChartStyle: vi.fn(),
    tool: "cursor",
    onSetTool: vi.fn(),
    magnet: false,
    onToggleMagnet: vi.fn(),
    ticket: null,
    interval: "1m",
    onIntervalChange: vi.fn(),
    ...extra,
  };
  render(<ChartToolRails {...props} />);
  return props;
}

it.each([
  [
    "defaults: drawing tools left, timeframes but the seconds ones on top",
    {},
    {
      left: ["cursor", "line"],
      notLeft: ["tf-1h"],
      top: ["tf-1m", "tf-1h", "tf-1w"],
      notTop: ["tf-1s", "cursor"],
    },
  ],
  [
    "a timeframe moved left, a drawing tool moved top, one hidden",
    { "tf-1h": "left", line: "top", ray: "off" },
    {
      left: ["cursor", "tf-1h"],
      notLeft: ["line", "ray"],
      top: ["line", "tf-1m"],
      notTop: ["tf-1h", "ray"],
    },
  ],
] as const)("%s", (_name, toolbar, want) => {
  show(toolbar as Record<string, ChartToolPlace>);
  const left = ids(".ht-chart__rail");
  const top = ids(".ht-chart__intervals");
  for (const id of want.left) expect(left).toContain(id);
  for (const id of want.notLeft) expect(left).not.toContain(id);
  for (const id of want.top) expect(top).toContain(id);
  for (const id of want.notTop) expect(top).not.toContain(id);
  // The gear closes the left rail whatever the placements.
  expect(left[left.length - 1]).toBe("settings");
});

it("a chart without interval switching or trading renders none of those controls anywhere", () => {
  show({ "tf-1h": "left", long: "top" }, { onIntervalChange: undefined });
  expect([...ids(".ht-chart__rail"), ...ids(".ht-chart__intervals")]).not.toEqual(
    expect.arrayContaining(["tf-1h"]),
  );
  expect(document.querySelector('[data-tool="long"]')).toBeNull();
  expect(document.querySelector(".ht-chart__custom")).toBeNull();
});

it("style buttons set the style, timeframe buttons the interval, and the gear opens the chart section", () => {
  const props = show({ "style-line": "top" });
  click(document.querySelector('[data-tool="style-line"]'));
  expect(props.onChartStyle).toHaveBeenCalledWith("line");
  click(document.querySelector('[data-tool="tf-4h"]'));
  expect(props.onIntervalChange).toHaveBeenCalledWith("4h");
  expect(document.querySelector('[data-tool="tf-1m"]')?.className).toContain("--on");
  click(document.querySelector('[data-tool="settings"]'));
  expect(document.querySelector(".ht-gear__title")?.textContent).toBe("Chart settings");
});
