import { act } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setChartAdapter } from "@halvern/chart";
import { cleanup, render } from "@halvern/ui/testing";
import { DEFAULT_GESTURES, setMouseGestures } from "../../../prefs/mouseGestures";
import { fakePlot } from "../testing/fakePlot";
import { DrawingLayer, type ActiveTool, type DrawingLayerProps } from "./DrawingLayer";
import { DrawingProvider, useDrawings, type DrawingsApi } from "./DrawingProvider";
import type { Drawing, DrawingMap } from "./drawingStore";

beforeAll(() => {
  setChartAdapter({ colors: () => ({}), klines: async () => [], dailyBars: async () => [] });
});
afterEach(() => {
  cleanup();
  setMouseGestures({ ...DEFAULT_GESTURES });
  localStorage.clear();
});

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

  it("a press dragged and released places a line ending where it was released", () => {
    const { view, onToolDone } = mount([{}], "line");
    fire(catcher(view), "pointerdown", 100, 150);
    fire(catcher(view), "pointermove", 150, 110);
    fire(catcher(view), "pointerup", 200, 75);
    expect(api.drawings.X?.map((d) => d.points)).toEqual([
      [
        { ts: 1000, price: 100 },
        { ts: 2000, price: 105 },
      ],
    ]);
    expect(onToolDone).toHaveBeenCalledTimes(1);
  });

  it("a click's release leaves the first point placed, and the shape under the pointer never takes the second press", () => {
    const { view } = mount([{}], "line", {
      X: [
        {
          id: "old",
          tool: "line",
          points: [
            { ts: 0, price: 90 },
            { ts: 3000, price: 110 },
          ],
        },
      ],
    });
    fire(catcher(view), "pointerdown", 100, 150);
    fire(catcher(view), "pointerup", 101, 150);
    fire(catcher(view), "pointermove", 200, 75);
    expect(api.drawings.X).toHaveLength(1);
    // The line being drawn ends under the pointer; it and the drawing already there leave the
    // press to the placing.
    const hits = [...view.container.querySelectorAll<SVGGElement>(".ht-drawing__hit")];
    expect(hits).toHaveLength(2);
    for (const h of hits) expect(h.style.pointerEvents).toBe("none");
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

  it("with two charts of the symbol an armed level fires once per cross, also after the first chart closes", () => {
    const lvl: Drawing = { ...alert, tool: "horizontal", alertOn: true };
    const { onAlert, rerender } = mount([{}, {}], "cursor", { X: [lvl] });
    rerender([{ lastPrice: 99.9 }, { lastPrice: 99.9 }]);
    rerender([{ lastPrice: 100 }, { lastPrice: 100 }]);
    expect(onAlert).toHaveBeenCalledTimes(1);
    expect(onAlert).toHaveBeenCalledWith("X", 100, "a1", "Level crossed");
    rerender([{ symbol: "Y", lastPrice: 5 }, { lastPrice: 101 }]);
    rerender([{ symbol: "Y", lastPrice: 5 }, { lastPrice: 99 }]);
    expect(onAlert).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["alt", 1],
    ["ctrl", 1],
    ["none", 0],
  ] as const)(
    "the alert click on the chart root with the modifier %s adds %d alert at its price and time",
    (modifier, count) => {
      setMouseGestures({ ...DEFAULT_GESTURES, alertClickModifier: modifier });
      const { plot } = mount([{}]);
      act(() => {
        plot.root.dispatchEvent(
          new CustomEvent("ht:altClickAlert", { detail: { price: 101.5, ts: 1234 } }),
        );
      });
      expect(api.drawings.X ?? []).toEqual(
        Array.from({ length: count }, () =>
          expect.objectContaining({
            tool: "alert",
            timeframe: "1m",
            points: [{ ts: 1234, price: 101.5 }],
          }),
        ),
      );
    },
  );
});
