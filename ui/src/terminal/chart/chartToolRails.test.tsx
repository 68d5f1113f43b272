import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, click, render, typeInto } from "@halvern/ui/testing";
import { DialogHost } from "../../shared/dialogs";
import { PanelSettingsSection } from "../../settings/window/PanelSettingsSection";
import { PanelSettingsViewContext } from "../panelSettingsView";
import { DEFAULT_CHART_TOOLBAR, type ChartToolPlace } from "../../prefs/chartTools";
import {
  ChartToolRails,
  customIntervalFromAnswer,
  type ChartToolRailsProps,
} from "./ChartToolRails";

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
    symbol: "BTCUSDT",
    ...extra,
  };
  render(
    <PanelSettingsViewContext.Provider value={(p) => <PanelSettingsSection {...p} />}>
      <ChartToolRails {...props} />
    </PanelSettingsViewContext.Provider>,
  );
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
  expect(document.querySelector('[data-tool="tf-custom"]')).toBeNull();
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

describe("the custom timeframe", () => {
  it.each([
    ["7", "custom:7"],
    [" 120 ", "custom:120"],
    ["7.6", "custom:8"],
    ["0", null],
    ["0.4", null],
    ["-3", null],
    ["abc", null],
    ["", null],
    [null, null],
  ])("the answer %j asks for %s", (answer, want) => {
    expect(customIntervalFromAnswer(answer)).toBe(want);
  });

  it.each([
    ["1m", "Custom…", "7"],
    ["custom:45", "×45", "45"],
  ])("on %s the button reads %s and the prompt opens with %s", async (interval, label, initial) => {
    const props = show({}, { interval });
    render(<DialogHost />);
    const button = document.querySelector<HTMLButtonElement>('[data-tool="tf-custom"]')!;
    expect(button.textContent).toBe(label);
    expect(button.className.includes("--on")).toBe(interval.startsWith("custom:"));
    click(button);
    await act(async () => {});
    expect(document.querySelector(".ht-modal__title")?.textContent).toBe("Custom timeframe");
    const field = document.querySelector<HTMLInputElement>(".ht-modal input")!;
    expect(field.value).toBe(initial);
    expect(field.placeholder).toBe("e.g. 7");
    typeInto(field, "15");
    const buttons = [...document.querySelectorAll<HTMLButtonElement>(".ht-modal__ft button")];
    click(buttons[buttons.length - 1]);
    await act(async () => {});
    expect(props.onIntervalChange).toHaveBeenCalledWith("custom:15");
  });
});

describe("overlay, trade and on-chain controls", () => {
  it.each([
    [{ set: false, placing: false }, false, "Anchored VWAP — click, then click a candle"],
    [{ set: false, placing: true }, true, "Click a candle to anchor…"],
    [{ set: true, placing: false }, true, "Anchored VWAP — click to clear"],
  ])("the anchored VWAP in state %j is on: %s, titled %s", (state, on, title) => {
    const press = vi.fn();
    show({}, { avwap: { ...state, press } });
    const button = document.querySelector<HTMLButtonElement>('[data-tool="avwap"]')!;
    expect(button.getAttribute("aria-pressed")).toBe(String(on));
    expect(button.title.startsWith(title)).toBe(true);
    click(button);
    expect(press).toHaveBeenCalledTimes(1);
  });

  it("offers FRVP, on-chain and the tickets only when the chart can act on them", () => {
    show({});
    for (const id of ["frvp", "avwap", "onchain", "long", "short"]) {
      expect(document.querySelector(`[data-tool="${id}"]`)).toBeNull();
    }
    cleanup();
    const onToggle = vi.fn();
    const onOpenOnchain = vi.fn();
    const props = show(
      {},
      { frvp: { on: true, onToggle }, onOpenOnchain, onTicket: vi.fn(), ticket: "short" },
    );
    click(document.querySelector('[data-tool="frvp"]'));
    expect(onToggle).toHaveBeenCalledTimes(1);
    const onchain = document.querySelector<HTMLButtonElement>('[data-tool="onchain"]')!;
    expect(onchain.title).toBe("On-chain for BTCUSDT — money flow, whales, supply");
    click(onchain);
    expect(onOpenOnchain).toHaveBeenCalledWith("BTCUSDT");
    expect(document.querySelector('[data-tool="short"]')?.getAttribute("aria-pressed")).toBe(
      "true",
    );
    click(document.querySelector('[data-tool="long"]'));
    expect(props.onTicket).toHaveBeenCalledWith("long");
  });

  it("an unfocused chart keeps its rails in place but hidden and lets the pointer through", () => {
    show({}, { visible: false });
    for (const rail of [".ht-chart__rail", ".ht-chart__intervals"]) {
      const el = document.querySelector(rail);
      expect(el).not.toBeNull();
      expect(el?.className).toContain("ht-chart__rails--hidden");
    }
  });

  it("a timeframe placed on the left rail still switches the interval from there", () => {
    const props = show({ "tf-4h": "left" });
    expect(ids(".ht-chart__rail")).toContain("tf-4h");
    click(document.querySelector('.ht-chart__rail [data-tool="tf-4h"]'));
    expect(props.onIntervalChange).toHaveBeenCalledWith("4h");
  });

  it.each([
    ["top", ".ht-chart__intervals", "false"],
    ["left", ".ht-chart__rail", "true"],
    ["off", null, null],
  ] as const)(
    "the indicator button placed %s sits in %s, laid out vertically: %s",
    (place, rail, vertical) => {
      show(
        { studies: place },
        {
          studies: (v) => (
            <button type="button" className="studies-probe" data-vertical={String(v)} />
          ),
        },
      );
      const probe = document.querySelector<HTMLElement>(".studies-probe");
      if (rail === null) {
        expect(probe).toBeNull();
        return;
      }
      expect(probe?.closest(rail)).not.toBeNull();
      expect(probe?.dataset.vertical).toBe(vertical);
    },
  );
});
