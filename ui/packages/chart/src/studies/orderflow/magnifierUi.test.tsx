import { cleanup, click, key, render } from "@halvern/ui/testing";
import type uPlot from "uplot";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setChartAdapter } from "../../adapter";
import { MagnifierWindow } from "./MagnifierWindow";
import { createMagStore, type MagSource } from "./magnifierModel";
import { magnifierPlugin } from "./magnifierPlugin";

beforeAll(() => {
  setChartAdapter({ colors: () => ({}), klines: async () => [], dailyBars: async () => [] });
});
afterEach(cleanup);

/** A chart of 1m bars whose plot maps one second to one CSS px and one price unit to 10 px. */
function fakeChart() {
  const over = document.createElement("div");
  const root = document.createElement("div");
  root.appendChild(over);
  document.body.appendChild(root);
  over.getBoundingClientRect = () => ({ left: 0, top: 0 }) as DOMRect;
  const times = Array.from({ length: 30 }, (_, i) => i * 60);
  const ctx = new Proxy({}, { get: () => () => {} });
  const u = {
    over,
    root,
    ctx,
    bbox: { left: 0, top: 0, width: 2000, height: 1000 },
    data: [times, times.map(() => 100), times, times, times.map(() => 100), times],
    scales: { x: { min: 0, max: 1800 }, y: { min: 50, max: 150 } },
    posToVal: (v: number, axis: string) => (axis === "x" ? v : 150 - v / 10),
    valToPos: (v: number, axis: string) => (axis === "x" ? v : (150 - v) * 10),
    redraw: vi.fn(),
  };
  return u as unknown as uPlot & { redraw: ReturnType<typeof vi.fn> };
}

function press(el: Element, type: string, x: number, y: number) {
  const e = new MouseEvent(type, {
    clientX: x,
    clientY: y,
    button: 0,
    bubbles: true,
    cancelable: true,
  });
  el.dispatchEvent(e);
  return e;
}

describe("magnifier frame on the chart", () => {
  it("sets a default frame, drags it, merges rows with [ ] and switches off with Escape", () => {
    const u = fakeChart();
    const store = createMagStore();
    const onOff = vi.fn();
    const plugin = magnifierPlugin({ store, enabled: () => true, onOff });
    const hooks = plugin.hooks as Required<uPlot.Hooks.Defs>;
    (hooks.init as (u: uPlot) => void)(u);
    (hooks.draw as (u: uPlot) => void)(u);
    // 12 bars back to one ahead of the last bar; ±10 % of the visible span around the close.
    expect(store.get().frame).toEqual({ t0: 1020, t1: 1800, p0: 90, p1: 110 });

    // A press inside the frame is the frame's, not the chart's pan.
    const down = press(u.over, "pointerdown", 1200, 500);
    expect(down.defaultPrevented).toBe(true);
    press(u.over, "pointermove", 1260, 480);
    press(u.over, "pointerup", 1260, 480);
    expect(store.get().frame).toEqual({ t0: 1080, t1: 1860, p0: 92, p1: 112 });
    const outside = press(u.over, "pointerdown", 100, 500);
    expect(outside.defaultPrevented).toBe(false);

    press(u.over, "pointermove", 1300, 400);
    expect(store.get().hover).toEqual({ t: 1300, price: 110 });
    for (let i = 0; i < 8; i++) key(document.body, "]");
    expect(store.get().merge).toBe(64);
    key(document.body, "[");
    expect(store.get().merge).toBe(32);
    key(document.body, "Escape");
    expect(onOff).toHaveBeenCalledTimes(1);

    (hooks.destroy as (u: uPlot) => void)(u);
    key(document.body, "]");
    expect(store.get().merge).toBe(32);
  });
});

describe("magnifier window", () => {
  const source: MagSource = {
    symbol: () => "BTCUSDT",
    tfSec: () => 60,
    footprintBars: () => [],
    unit: () => "qty",
    bookMinutes: () => ({ minutes: [], version: 0 }),
  };

  it("asks to zoom in while the footprint has no bars, and closes by its button", () => {
    const u = fakeChart();
    const store = createMagStore();
    store.set({ frame: { t0: 0, t1: 600, p0: 90, p1: 110 } });
    const onOff = vi.fn();
    const { container } = render(
      <div>
        <MagnifierWindow
          chart={{ current: u }}
          store={store}
          kind="footprint"
          source={source}
          onOff={onOff}
        />
      </div>,
    );
    const dialog = container.querySelector('[role="dialog"][aria-label="Magnifier"]');
    expect(dialog?.textContent).toContain("Zoom in until candles turn into footprint");
    click(dialog?.querySelector('button[aria-label="Close"]'));
    expect(onOff).toHaveBeenCalledTimes(1);
  });
});
