import { beforeAll, describe, expect, it } from "vitest";
import { setChartAdapter } from "../adapter";
import { RecordingCanvas } from "../testing/recordingCanvas";
import { CandleCache, heikinAshi, paintCandles, type CandleStyle } from "./candles";
import { linearView } from "./testView";

const BULL = "#00ff00";
const BEAR = "#ff0000";

beforeAll(() => {
  setChartAdapter({
    colors: () => ({ bull: BULL, bear: BEAR, acc: "#0000ff" }),
    klines: async () => [],
    dailyBars: async () => [],
  });
});

type Bar = [number, number, number, number, number, number];

function columns(bars: Bar[]): number[][] {
  return [0, 1, 2, 3, 4, 5].map((k) => bars.map((b) => b[k]!));
}

function series(n: number): Bar[] {
  return Array.from({ length: n }, (_, i) => {
    const open = 100 + Math.sin(i / 7) * 5;
    const close = open + (i % 2 === 0 ? 1 : -1);
    return [i * 60, open, Math.max(open, close) + 1, Math.min(open, close) - 1, close, 1 + (i % 5)];
  });
}

function paint(bars: Bar[], style: CandleStyle = "candles", x?: [number, number]) {
  const ctx = new RecordingCanvas();
  const cols = columns(bars);
  const view = linearView(
    ctx,
    cols,
    { width: 1000, height: 500 },
    x ?? [bars[0]![0], bars[bars.length - 1]![0]],
    [50, 150],
  );
  const painted = paintCandles(view, { style, showVolume: true }, new CandleCache());
  return { ctx, painted };
}

describe("the candle painter", () => {
  it("5,000 visible bars paint at most 500 bodies, one path per colour, middle-bar times", () => {
    const bars = series(5000);
    const { ctx, painted } = paint(bars);
    expect(painted).toBeLessThanOrEqual(501);
    expect(painted).toBeGreaterThan(450);
    const bodies = [...ctx.pathsOf("fill", BULL), ...ctx.pathsOf("fill", BEAR)];
    expect(bodies).toHaveLength(2);
    expect(bodies.reduce((n, p) => n + p.rects.length, 0)).toBe(painted);
    // Wicks in one stroke, volume in one path per direction.
    expect(ctx.paths.filter((p) => p.op === "stroke")).toHaveLength(1);
    expect(ctx.pathsOf("fill", "rgba(44,245,167,0.5)")).toHaveLength(1);
    expect(ctx.pathsOf("fill", "rgba(255,92,135,0.5)")).toHaveLength(1);
    expect(ctx.paths).toHaveLength(5);
    // Bucket 10: the first merged bar stands at its group's middle bar (index 4 of 0..9).
    const xs = ctx.paths
      .find((p) => p.op === "stroke")!
      .moves.filter((_, i) => i % 2 === 0)
      .map(([x]) => x - 0.5);
    const xOf = (t: number) => Math.round((t / (4999 * 60)) * 1000);
    expect(xs[0]).toBe(xOf(4 * 60));
    expect(xs[1]).toBe(xOf(14 * 60));
  });

  it("merges the group's first open, last close, extremes and summed volume", () => {
    // 1,000 bars all visible with room for 500: bucket 2.
    const bars = series(1000);
    bars[0] = [0, 100, 130, 90, 101, 3];
    bars[1] = [60, 102, 104, 80, 95, 4];
    const { ctx } = paint(bars);
    const bear = ctx.pathsOf("fill", BEAR)[0]!;
    const yOf = (p: number) => Math.round(500 - ((p - 50) / 100) * 500);
    // Open 100, close 95: a bear body from 100 down to 95.
    expect(bear.rects[0]![1]).toBe(yOf(100));
    expect(bear.rects[0]![3]).toBe(yOf(95) - yOf(100));
  });

  it("skips broken rows and repairs a zero high", () => {
    const { ctx, painted } = paint([
      [0, 100, 0, 99, 101, 1],
      [60, 100, 310, 100, 101, 1],
      [120, 0, 101, 99, 100, 1],
      [180, 100, 99, 98, 101, 1],
    ]);
    expect(painted).toBe(1);
    const wick = ctx.pathsOf("stroke", "rgba(210,220,236,0.34)")[0]!;
    // High repaired to max(open, close): the upper wick has no length.
    expect(wick.moves[0]![1]).toBe(wick.lines[0]![1]);
  });

  it("hollow: an up close below the previous close is a bear outline", () => {
    const { ctx } = paint(
      [
        [0, 100, 112, 99, 110, 1],
        [60, 104, 108, 103, 107, 1],
        [120, 107, 107, 100, 101, 1],
      ],
      "hollow",
    );
    expect(ctx.pathsOf("stroke", BULL)[0]!.rects).toHaveLength(1);
    expect(ctx.pathsOf("stroke", BEAR)[0]!.rects).toHaveLength(1);
    // The down bar falls from 107: a filled bear body; nothing filled bull.
    expect(ctx.pathsOf("fill", BEAR)[0]!.rects).toHaveLength(1);
    expect(ctx.pathsOf("fill", BULL)).toHaveLength(0);
  });

  it.each<[CandleStyle, number]>([
    ["bars", 2],
    ["line", 1],
  ])("%s style strokes %i paths", (style, strokes) => {
    const { ctx } = paint(series(50), style);
    expect(ctx.paths.filter((p) => p.op === "stroke")).toHaveLength(strokes);
  });

  it("paints only the visible range plus one bar each side", () => {
    const { painted } = paint(series(1000), "candles", [100 * 60, 199 * 60]);
    expect(painted).toBe(102);
  });

  it("Heikin-Ashi keeps the chain across a missing bar", () => {
    const [o, h, l, c] = heikinAshi([10, null, 12], [12, null, 14], [9, null, 11], [11, null, 13]);
    expect(o).toEqual([10.5, null, (10.5 + 10.5) / 2]);
    expect(c).toEqual([10.5, null, 12.5]);
    expect(h[2]).toBe(14);
    expect(l[2]).toBe(10.5);
  });
});
