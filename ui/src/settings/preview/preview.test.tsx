import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, render } from "@halvern/ui/testing";
import { setUiPref } from "../../prefs/uiPrefs";
import { setAlertStyle } from "../../prefs/alertStyle";
import { setChartSettings } from "../../prefs/chartSettings";
import { DEFAULT_GESTURES, setMouseGestures } from "../../prefs/mouseGestures";
import { getPanelDefaults, setPanelSettings } from "../../prefs/panelSettings";
import { mockCandles, mockLevels } from "./chartMock";
import { act } from "react";
import { getSoundConfig, setSoundConfig } from "../../prefs/sounds";
import { setTitleTemplate } from "../../terminal/layout/panelRegistry";
import { setFixedFps, setPerfMode } from "../../shared/perf";
import { setScenario } from "../../terminal/layout/layoutSettings";
import { SL_BASIS_KEY } from "../../trading/riskSettings";
import {
  ChartMock,
  HotkeysMock,
  MiniTerminal,
  ScenarioDiagram,
  SystemMock,
} from "./SettingsPreview";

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
  it("lists the preview's own demo long in its positions strip", () => {
    const { container } = render(<MiniTerminal section="appearance" show={SHOW} />);
    expect(container.querySelector(".ht-mini-pos")?.textContent).toBe(
      "PositionsBTCUSDTLONG0.0016@ 61\u2009245.0+0.09 USDT · +0.09%",
    );
  });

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

describe("the preview's other parts", () => {
  it.each([
    ["on", true, 2],
    ["off", false, 0],
  ] as const)("draws the trailing arrows with the chart arrows %s", (_n, on, arrows) => {
    setUiPref("chartTrailArrows", on);
    const { container } = render(<ChartMock />);
    expect(container.querySelectorAll(".ht-mini-chart__arrow")).toHaveLength(arrows);
    setUiPref("chartTrailArrows", true);
  });

  it.each([
    ["a percent stop", { mode: "pctPrice", value: 1.5 }, "SL −1.5%"],
    ["a dollar risk", { mode: "usd", value: 20 }, "SL −$20"],
  ])("labels the Trading section's tags with each target's R and %s", (_n, basis, sl) => {
    localStorage.setItem(SL_BASIS_KEY, JSON.stringify(basis));
    setPanelSettings("trade", { tpRMultiples: [1, 2] });
    const { container } = render(<ChartMock section="trading" />);
    const labels = [...container.querySelectorAll(".ht-mini-chart__level")].map((g) =>
      g.getAttribute("data-label"),
    );
    expect(labels).toEqual(["TP1 1R", "TP2 2R", "ENTRY", sl]);
  });

  it("lists the first three cues that play in the Alerts section, or that sounds are off", () => {
    setSoundConfig({ ...getSoundConfig(), enabled: false });
    const strip = () => render(<MiniTerminal section="alerts" show={SHOW} />).container;
    expect(strip().querySelector(".ht-mini-sounds")?.textContent).toBe("Sounds off");
    cleanup();
    setSoundConfig({ ...getSoundConfig(), enabled: true });
    const cues = strip().querySelectorAll(".ht-mini-sounds__cue");
    expect(cues.length).toBeGreaterThan(0);
    expect(cues.length).toBeLessThanOrEqual(3);
    expect([...cues].every((c) => / · /.test(c.textContent ?? ""))).toBe(true);
    cleanup();
    expect(
      render(<MiniTerminal section="chart" show={SHOW} />).container.querySelector(
        ".ht-mini-sounds",
      ),
    ).toBeNull();
    setSoundConfig({ ...getSoundConfig(), enabled: false });
  });

  it.each([
    ["focus", "chart chart ladder"],
    ["quad-chart-top", "chart chart chart chart ladder ladder ladder ladder"],
    ["custom", "chart ladder ladder chart"],
  ] as const)("draws the %s scenario", (id, cells) => {
    const { container } = render(<ScenarioDiagram id={id} />);
    const kinds = [...container.querySelectorAll(".ht-mini-scen__cell")].map((c) => c.textContent);
    expect(kinds.join(" ")).toBe(cells);
  });

  it("shows the layout, the ladder's tab title from its template and the frame rate", () => {
    setScenario("focus");
    setTitleTemplate("ladder", "{S} {K}");
    setFixedFps(90);
    const { container } = render(<SystemMock />);
    expect(container.querySelector(".ht-mini-sys__hd")?.textContent).toBe("Layout · Focus");
    const chips = [...container.querySelectorAll(".ht-mini-sys__chip")].map((c) => c.textContent);
    expect(chips).toEqual(["Tab title: BTC Ladder", "Frame rate 90 fps"]);
    act(() => setPerfMode("auto"));
    expect(container.querySelectorAll(".ht-mini-sys__chip")[1]?.textContent).toBe(
      "Frame rate Auto",
    );
    setTitleTemplate("ladder", "{K} · {S}");
    setScenario("custom");
  });
});
