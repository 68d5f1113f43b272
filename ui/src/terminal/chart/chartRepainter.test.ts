// The view the repainter opens on and how it follows the live edge: the live bar has to stay in
// view through a zoom about a bar near the right edge and the bars that arrive after it.

import { describe, expect, it, vi } from "vitest";
import type uPlot from "uplot";
import { extentOf, wheelStep, zoomX } from "@halvern/chart";
import { ChartRepainter, openingWindow } from "./chartPlot";
import type { Candle } from "../../market/candles/klines";

// The chart library needs a real browser; the repainter only sets data and scales.
vi.mock("uplot", () => ({ default: class {} }));

/** The library's scale behaviour the repainter relies on: data set with a reset fits x to the
 *  first and last bar exactly and y to the bars' lows and highs; empty y bounds fit y again, and
 *  on an empty plot the library writes its fallback range of 0 to 1 into the bounds handed to it. */
class FakePlot {
  data: number[][] = [];
  scales: Record<string, { min?: number; max?: number }> = { x: {}, y: {} };
  batch(fn: () => void) {
    fn();
  }
  setData(data: ArrayLike<number>[], reset: boolean) {
    this.data = data.map((c) => Array.from(c));
    const t = this.data[0] ?? [];
    if (!reset) return;
    if (t.length > 0) this.scales.x = { min: t[0], max: t[t.length - 1] };
    this.fitY();
  }
  setScale(key: string, r: { min: number | null; max: number | null }) {
    if (key === "y" && r.min === null && r.max === null) {
      if (this.fitY()) return;
      r.min = 0;
      r.max = 1;
    }
    this.scales[key] = { min: r.min ?? undefined, max: r.max ?? undefined };
  }
  private fitY(): boolean {
    const [, , high = [], low = []] = this.data;
    if (high.length === 0) {
      this.scales.y = { min: 0, max: 1 };
      return false;
    }
    this.scales.y = { min: Math.min(...low), max: Math.max(...high) };
    return true;
  }
  redraw() {}
}

const bars = (count: number, spacing: number, from = 1_700_000_000, price = 100): Candle[] =>
  Array.from({ length: count }, (_, i) => ({
    time: from + i * spacing,
    open: price,
    high: price + 1,
    low: price - 1,
    close: price + (i % 3),
    volume: 1,
  }));

describe("the chart's opening view and the live edge", () => {
  const cases: [string, number, number][] = [
    // 3,000 one-minute bars folded into 7-minute bars: fewer than the opening count.
    ["a custom 7-minute series", 429, 420],
    ["an hour of one-minute bars", 60, 60],
    ["a long one-minute series", 1000, 60],
  ];
  it.each(cases)(
    "%s keeps the live bar in view through a zoom about the bar before it",
    (_, count, spacing) => {
      const u = new FakePlot();
      const painter = new ChartRepainter(
        u as unknown as uPlot,
        { manualY: null, userMoved: false },
        () => {},
      );
      const series = bars(count, spacing);
      painter.draw(series, true);
      const last = series[count - 1]!.time;
      const view = () => [u.scales.x!.min!, u.scales.x!.max!] as const;
      // Room on the right of the live bar at the opening.
      expect(view()[1]).toBeGreaterThan(last);
      // Three wheel steps in, the pointer on the bar before the live one.
      const ext = extentOf(u.data[0]!)!;
      for (let i = 0; i < 3; i++) {
        const [lo, hi] = view();
        const next = zoomX(lo, hi, last - spacing, wheelStep(1), ext);
        if (next) u.setScale("x", { min: next[0], max: next[1] });
      }
      expect(view()[1]).toBeGreaterThan(last);
      // The next bar comes in: the view moves with it.
      const grown = [...series, ...bars(1, spacing, last + spacing)];
      painter.draw(grown, false);
      const [lo, hi] = view();
      expect(last + spacing).toBeGreaterThanOrEqual(lo);
      expect(last + spacing).toBeLessThan(hi);
    },
  );
});

describe("the price range after a coin switch", () => {
  it("a fit asked for while the switch has emptied the chart leaves the next bars fitting y", () => {
    const u = new FakePlot();
    const frames: (() => void)[] = [];
    const painter = new ChartRepainter(
      u as unknown as uPlot,
      { manualY: null, userMoved: false },
      (cb) => frames.push(cb),
    );
    const runFrames = () => frames.splice(0).forEach((f) => f());
    painter.draw(bars(100, 60), true);
    // The switch empties the plot before the first coin's fit comes round.
    u.setData([[], [], [], [], [], []], true);
    runFrames();
    for (const price of [2000, 50]) {
      painter.draw(bars(100, 60, 1_700_000_000, price), true);
      runFrames();
      expect(u.scales.y).toEqual({ min: price - 1, max: price + 1 });
      u.setData([[], [], [], [], [], []], true);
      runFrames();
    }
  });
});

describe("the opening window", () => {
  // Bars one minute apart from t = 0: [bars shown from the end, bars of room right of the last].
  it.each([
    ["a new chart's first three bars: all of them and two bars of room", 3, [3, 2]],
    ["an hour of bars: all of them and 12 % of room", 60, [60, 7]],
    ["a day of bars: the last 480 and twenty bars of room", 1440, [480, 20]],
  ] as const)("%s", (_what, count, [shown, room]) => {
    const series = bars(count, 60, 0);
    expect(openingWindow(series)).toEqual({
      min: (count - shown) * 60,
      max: (count - 1 + room) * 60,
    });
  });

  it("a lone bar leaves the view to the library", () => {
    expect(openingWindow(bars(1, 60))).toBeNull();
  });
});
