import { act } from "react";
import type uPlot from "uplot";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setChartAdapter } from "@halvern/chart";
import { cleanup, render } from "@halvern/ui/testing";
import { DrawingLayer, type ActiveTool, type DrawingLayerProps } from "./DrawingLayer";
import { DrawingProvider, useDrawings, type DrawingsApi } from "./DrawingProvider";
import type { Drawing, DrawingMap } from "./drawingStore";

beforeAll(() => {
  setChartAdapter({ colors: () => ({}), klines: async () => [], dailyBars: async () => [] });
});
afterEach(cleanup);

/** A plot of 400 × 300 CSS px: prices 90 (bottom) to 110 (top), times 0 to 4000 s. */
function fakePlot(): { plot: uPlot; container: HTMLElement } {
  const container = document.createElement("div");
  const over = document.createElement("div");
  const root = document.createElement("div");
  container.append(over, root);
  document.body.appendChild(container);
  const rect = () => ({ left: 0, top: 0, width: 400, height: 300 }) as DOMRect;
  over.getBoundingClientRect = rect;
  container.getBoundingClientRect = rect;
  const plot = {
    over,
    root,
    hooks: {},
    setCursor: () => {},
    valToPos: (v: number, scale: string) => (scale === "y" ? ((110 - v) / 20) * 300 : v / 10),
    posToVal: (p: number, scale: string) => (scale === "y" ? 110 - (p / 300) * 20 : p * 10),
  } as unknown as uPlot;
  return { plot, container };
}

function fire(target: Element, type: string, x: number, y: number, extra: MouseEventInit = {}) {
  act(() => {
    target.dispatchEvent(
      new MouseEvent(type, { bubbles: true, button: 0, clientX: x, clientY: y, ...extra }),
    );
  });
}

let api: DrawingsApi;
const keepApi = (a: DrawingsApi) => {
  api = a;
};
function Probe({ onApi }: { onApi: (a: DrawingsApi) => void }) {
  onApi(useDrawings());
  return null;
}

function mount(
  layers: Partial<DrawingLayerProps>[],
  tool: ActiveTool = "cursor",
  initial: DrawingMap = {},
) {
  const { plot, container } = fakePlot();
  const onAlert = vi.fn();
  const onToolDone = vi.fn();
  const props = (over: Partial<DrawingLayerProps>): DrawingLayerProps => ({
    plot,
    container,
    symbol: "X",
    interval: "1m",
    tool,
    magnet: false,
    magnetMode: "ohlc",
    drawColor: "#2CF5A7",
    currentTfOnly: false,
    candles: () => [],
    onToolDone,
    lastPrice: null,
    onAlert,
    ...over,
  });
  const tree = (over: Partial<DrawingLayerProps>[]) => (
    <DrawingProvider isolated initial={initial}>
      <Probe onApi={keepApi} />
      {over.map((o, i) => (
        <DrawingLayer key={i} {...props(o)} />
      ))}
    </DrawingProvider>
  );
  const view = render(tree(layers));
  return {
    view,
    plot,
    container,
    onAlert,
    onToolDone,
    rerender: (next: Partial<DrawingLayerProps>[]) => view.rerender(tree(next)),
  };
}

const catcher = (view: { container: HTMLElement }) =>
  view.container.querySelector(".ht-drawlayer__catch")!;

describe("placing", () => {
  it("two presses place a line tagged with the interval and hand back to the cursor", () => {
    const { view, onToolDone } = mount([{}], "line");
    fire(catcher(view), "pointerdown", 100, 150);
    fire(catcher(view), "pointerdown", 200, 75);
    expect(api.drawings.X).toEqual([
      expect.objectContaining({
        tool: "line",
        timeframe: "1m",
        color: "#2CF5A7",
        points: [
          { ts: 1000, price: 100 },
          { ts: 2000, price: 105 },
        ],
      }),
    ]);
    expect(onToolDone).toHaveBeenCalledTimes(1);
  });

  it("a second press within 5 px discards the shape", () => {
    const { view } = mount([{}], "rect");
    fire(catcher(view), "pointerdown", 100, 150);
    fire(catcher(view), "pointerdown", 104, 146);
    expect(api.drawings.X).toBeUndefined();
  });

  it("a level keeps its tool armed; Ctrl+Z over the chart takes the last one back", () => {
    const { view, container, onToolDone } = mount([{}], "horizontal");
    fire(catcher(view), "pointerdown", 100, 150);
    fire(catcher(view), "pointerdown", 100, 30);
    expect(api.drawings.X?.map((d) => d.points[0]!.price)).toEqual([100, 108]);
    expect(onToolDone).not.toHaveBeenCalled();
    // Not over the chart: the workspace keeps Ctrl+Z.
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "z", ctrlKey: true }));
    });
    expect(api.drawings.X).toHaveLength(2);
    act(() => {
      container.dispatchEvent(new Event("pointerenter"));
    });
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "z", ctrlKey: true }));
    });
    expect(api.drawings.X?.map((d) => d.points[0]!.price)).toEqual([100]);
  });
});

describe("alerts", () => {
  const alert: Drawing = { id: "a1", tool: "alert", points: [{ ts: 0, price: 100 }] };

  it("with two charts of the symbol an alert crossed fires once and is removed", () => {
    const { onAlert, rerender } = mount([{}, {}], "cursor", { X: [alert] });
    rerender([{ lastPrice: 99.9 }, { lastPrice: 99.9 }]);
    rerender([{ lastPrice: 100 }, { lastPrice: 100 }]);
    expect(onAlert).toHaveBeenCalledTimes(1);
    expect(onAlert).toHaveBeenCalledWith("X", 100, "a1", "Alert fired");
    expect(api.drawings.X).toBeUndefined();
  });

  it("an Alt-click on the chart root adds an alert at its price and time", () => {
    const { plot } = mount([{}]);
    act(() => {
      plot.root.dispatchEvent(
        new CustomEvent("ht:altClickAlert", { detail: { price: 101.5, ts: 1234 } }),
      );
    });
    expect(api.drawings.X).toEqual([
      expect.objectContaining({
        tool: "alert",
        timeframe: "1m",
        points: [{ ts: 1234, price: 101.5 }],
      }),
    ]);
  });
});
