import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, render } from "@halvern/ui/testing";
import { setUiPref } from "../../app/uiPrefs";
import { setAlertStyle } from "../alertStyle";
import { setChartSettings } from "../chartSettings";
import { DEFAULT_GESTURES, setMouseGestures } from "../mouseGestures";
import { getPanelDefaults, setPanelSettings } from "../panelSettings";
import { mockCandles, mockLevels } from "./chartMock";
import { ChartMock, HotkeysMock, MiniTerminal } from "./SettingsPreview";

const SHOW = { ladder: true, chart: true, pos: true, toast: true };

beforeEach(() => {
  localStorage.clear();
  setPanelSettings("trade", getPanelDefaults("trade"));
  setChartSettings(null, { chartStyle: "candles" });
  setMouseGestures({ ...DEFAULT_GESTURES });
});
afterEach(cleanup);

describe("the preview's chart", () => {
  it("draws the same 70 candles on every run, each opening at the last close", () => {
    const a = mockCandles();
    expect(a).toHaveLength(70);
    expect(mockCandles()).toEqual(a);
    expect(a[0]?.o).toBe(100);
    a.slice(1).forEach((k, i) => expect(k.o).toBe(a[i]?.c));
    expect(a.every((k) => k.h >= Math.max(k.o, k.c) && k.l <= Math.min(k.o, k.c))).toBe(true);
  });

  it.each([
    ["the stored steps", [1, 2, 3, 4, 5], [1, 2, 3, 4]],
    ["no steps: the defaults", [], [0.7, 1.4, 2.4]],
  ])("places the targets at %s", (_n, steps, rs) => {
    const lv = mockLevels(100, steps);
    expect(lv.entry).toBe(95);
    expect(lv.stop).toBe(79);
    expect(lv.targets).toEqual(rs.map((r) => ({ r, price: 95 + r * 16 })));
  });

  it.each([
    ["candles", 70, 0],
    ["line", 0, 1],
    ["hollow", 70, 0],
  ] as const)("draws the %s style", (style, candles, lines) => {
    setChartSettings(null, { chartStyle: style });
    const { container } = render(<ChartMock />);
    expect(container.querySelectorAll(".ht-mini-chart__candle")).toHaveLength(candles);
    expect(container.querySelectorAll("polyline")).toHaveLength(lines);
  });

  it("draws three targets without stored steps, and the alert line in its style", () => {
    setPanelSettings("trade", { tpRMultiples: [] });
    setAlertStyle({ dash: "dot" });
    const { container } = render(<ChartMock />);
    const labels = [...container.querySelectorAll(".ht-mini-chart__level")].map((g) =>
      g.getAttribute("data-label"),
    );
    expect(labels).toEqual(["TP1", "*TP2*", "TP3", "ENTRY", "*SL*"]);
    expect(
      container.querySelector(".ht-mini-chart__alert line")?.getAttribute("stroke-dasharray"),
    ).toBe("2 5");
  });
});

describe("the mini terminal", () => {
  it("lays the toasts over the whole terminal once the chart is switched off", () => {
    setUiPref("toastCorner", "top-left");
    const inCard = render(<MiniTerminal section="alerts" show={SHOW} />).container;
    expect(inCard.querySelector(".ht-mini__card .ht-mini-toasts")).not.toBeNull();
    expect(inCard.querySelectorAll(".ht-mini-toast")).toHaveLength(3);
    cleanup();
    const over = render(
      <MiniTerminal section="appearance" show={{ ...SHOW, chart: false }} />,
    ).container;
    const toasts = over.querySelector(".ht-mini > .ht-mini-toasts");
    expect(toasts?.getAttribute("data-corner")).toBe("top-left");
    expect(over.querySelectorAll(".ht-mini-toast")).toHaveLength(1);
  });

  it("shows the mouse's click modifiers as keycaps, or off", () => {
    setMouseGestures({ ...DEFAULT_GESTURES, alertClickModifier: "none" });
    const { container } = render(<HotkeysMock />);
    const rows = [...container.querySelectorAll(".ht-mini-keys__row")].map((r) => r.textContent);
    expect(rows).toEqual([
      "Market orderSHIFT + click",
      "Stop orderCTRL + click",
      "Price alertoff",
      "Click-to-tradeCLICK",
    ]);
  });
});
