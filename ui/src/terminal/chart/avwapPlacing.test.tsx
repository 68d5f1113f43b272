import { act, useState } from "react";
import type uPlot from "uplot";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, click, render } from "@halvern/ui/testing";
import { getAnchoredVwapAnchor, setAnchoredVwapAnchor } from "./drawings/anchoredVwap";
import { nearestBarTime, useAvwapPlacing } from "./avwapPlacing";
import type { Candle } from "../../market/candles/klines";

describe("the candle under the pointer", () => {
  const times = [100, 200, 300];
  it.each([
    [160, 200],
    [140, 100],
    [150, 100],
    [250, 200],
    [20, 100],
    [900, 300],
    [300, 300],
    [Number.NaN, null],
  ])("at %s picks %s", (t, want) => {
    expect(nearestBarTime(times, t)).toBe(want);
  });

  it("has none without bars", () => {
    expect(nearestBarTime([], 5)).toBeNull();
  });
});

const candles: Candle[] = [100, 200, 300].map((time) => ({
  time,
  open: 1,
  high: 2,
  low: 0.5,
  close: 1.5,
  volume: 1,
}));

/** A plot whose x pixel is the bar time, over a box at the page's origin. */
function fakePlot(over: HTMLElement) {
  return {
    over,
    posToVal: (x: number) => x,
    redraw: vi.fn(),
  } as unknown as uPlot & { redraw: ReturnType<typeof vi.fn> };
}

function Probe({ plot, host }: { plot: uPlot; host: HTMLElement }) {
  const [getCandles] = useState(() => () => candles);
  const avwap = useAvwapPlacing(plot, host, "BTCUSDT", getCandles);
  return (
    <button
      type="button"
      className="probe"
      data-set={String(avwap.set)}
      data-placing={String(avwap.placing)}
      onClick={avwap.press}
    />
  );
}

describe("placing the anchored VWAP", () => {
  let host: HTMLElement;
  let over: HTMLElement;
  let gestures: ReturnType<typeof vi.fn<(e: MouseEvent) => void>>;
  beforeEach(() => {
    localStorage.clear();
    host = document.createElement("div");
    over = document.createElement("div");
    host.appendChild(over);
    document.body.appendChild(host);
    gestures = vi.fn<(e: MouseEvent) => void>();
    over.addEventListener("mousedown", gestures);
  });
  afterEach(() => {
    cleanup();
    host.remove();
  });

  const probe = () => document.querySelector<HTMLButtonElement>(".probe")!;
  const press = (button: number, clientX: number) =>
    act(() => {
      over.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button, clientX }));
    });

  it("takes the next left press on the plot as the anchor, before the gestures see it", () => {
    const plot = fakePlot(over);
    render(<Probe plot={plot} host={host} />);
    press(0, 150);
    expect(getAnchoredVwapAnchor("BTCUSDT")).toBeNull();
    expect(gestures).toHaveBeenCalledTimes(1);

    click(probe());
    expect(probe().dataset.placing).toBe("true");
    press(2, 260);
    expect(getAnchoredVwapAnchor("BTCUSDT")).toBeNull();
    press(0, 150);
    expect(getAnchoredVwapAnchor("BTCUSDT")).toBe(100);
    expect(gestures).toHaveBeenCalledTimes(2);
    expect(probe().dataset.placing).toBe("false");
    expect(probe().dataset.set).toBe("true");
    expect(plot.redraw).toHaveBeenCalled();

    // Placing has ended: the next press is the gestures' again.
    press(0, 260);
    expect(getAnchoredVwapAnchor("BTCUSDT")).toBe(100);
    expect(gestures).toHaveBeenCalledTimes(3);
  });

  it("clears a set anchor with one press, and follows anchors set elsewhere", () => {
    render(<Probe plot={fakePlot(over)} host={host} />);
    act(() => setAnchoredVwapAnchor("BTCUSDT", 300));
    expect(probe().dataset.set).toBe("true");
    click(probe());
    expect(getAnchoredVwapAnchor("BTCUSDT")).toBeNull();
    expect(probe().dataset.set).toBe("false");
    expect(probe().dataset.placing).toBe("false");
  });
});
