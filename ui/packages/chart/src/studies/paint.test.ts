import { beforeAll, describe, expect, it } from "vitest";
import type uPlot from "uplot";
import { setChartAdapter, type BigTrade } from "../adapter";
import { RecordingCanvas } from "../testing/recordingCanvas";
import { bubbleRadius, paintBigTrades } from "./bigTrades";
import { computeStudy, makeStudyInstance } from "./compute";
import { hitLine, levelSourcesPlugin, registerLineSource } from "./levelSources";
import { sessionBands } from "./overlays";
import { drawArea, drawBand, drawColumns, drawLine, paintStudy, type Frame } from "./paint";
import { paneRange } from "./paneScale";
import { STUDY_DEFS } from "./registry";
import type { StudyContext } from "./studyContext";
import { LEVEL_COLOR } from "./style";
import { waveCandles } from "./testCandles";
import type { SourcedLine, StudyInstance, Values } from "./types";

const C = { bull: "#00ff00", bear: "#ff0000", mid: "#808080", hi: "#ffffff", warn: "#ffaa00" };
let trades: BigTrade[] = [];

beforeAll(() => {
  setChartAdapter({
    colors: () => C,
    klines: async () => [],
    dailyBars: async () => [],
    bigTrades: () => trades,
  });
});

/** Bars 10 px apart, values 0..100 over a 100 px tall pane. */
function frame(n: number, px = 1): { f: Frame; ctx: RecordingCanvas } {
  const ctx = new RecordingCanvas();
  return {
    ctx,
    f: {
      ctx: ctx as unknown as StudyContext,
      px,
      x: (i) => i * 10,
      y: (v) => 100 - v,
      xt: (t) => t / 6,
      i0: 0,
      i1: n - 1,
      barW: 10,
      top: 0,
      bottom: 100,
      left: 0,
      right: n * 10,
    },
  };
}

describe("primitives", () => {
  it("a line with a gap draws two separate runs; an area with a gap fills two shapes", () => {
    const v: Values = [10, 20, null, 30, 40];
    const line = frame(5);
    drawLine(line.f, v, C.hi, 1, "solid");
    expect(line.ctx.paths).toHaveLength(1);
    expect(line.ctx.paths[0]!.moves).toEqual([
      [0, 90],
      [30, 70],
    ]);
    const area = frame(5);
    drawArea(area.f, v, C.bull, 0);
    expect(area.ctx.paths.filter((p) => p.op === "fill")).toHaveLength(2);
  });

  it("bars denser than pixels draw each pixel column over its bars' range, joined to the last", () => {
    const { f, ctx } = frame(6);
    // Three bars a pixel: columns 0 and 1 (x = i / 3, rounded).
    f.x = (i) => i / 3;
    f.barW = 1 / 3;
    drawLine(f, [10, 30, 20, 50, 40, 45], C.hi, 1, "solid");
    expect(ctx.paths).toHaveLength(1);
    const segs = ctx.paths[0]!.moves.map((m, k) => [m, ctx.paths[0]!.lines[k]]);
    // Column 0 holds bars 0 and 1 (values 10 and 30 → y 90 and 70); column 1 holds bars 2–4 and
    // starts from the last value of column 0 (30 → y 70) down to 50 (y 50); column 2 holds bar 5.
    expect(segs).toEqual([
      [
        [0, 69.5],
        [0, 90.5],
      ],
      [
        [1, 49.5],
        [1, 80.5],
      ],
      [
        [2, 54.5],
        [2, 60.5],
      ],
    ]);
  });

  it("a dashed line on a two-pixel display has 12 device px dashes", () => {
    const { f, ctx } = frame(3, 2);
    drawLine(f, [1, 2, 3], C.hi, 1, "dashed");
    expect(ctx.paths[0]!.dash).toEqual([12, 8]);
    expect(ctx.paths[0]!.lineWidth).toBe(2);
  });
});

function instance(type: string, patch: Partial<StudyInstance> = {}): StudyInstance {
  return { ...makeStudyInstance(STUDY_DEFS[type]!), ...patch };
}

describe("a strip redrawn from a later bar", () => {
  // 400 bars four to a pixel: filled shapes keep every fourth bar. The strip's drawing starts at
  // bar 200 and everything it clips away lies left of x = 62 (bar 200 is at x = 50).
  const n = 400;
  const wave: Values = Array.from({ length: n }, (_, i) => 50 + 30 * Math.sin(i / 17));
  const below: Values = wave.map((v) => v! - 10);
  const dense = (from?: number) => {
    const ctx = new RecordingCanvas();
    const f: Frame = {
      ctx: ctx as unknown as StudyContext,
      px: 1,
      x: (i) => i * 0.25,
      y: (v) => 100 - v,
      i0: 0,
      i1: n - 1,
      from,
      barW: 0.25,
      top: 0,
      bottom: 100,
      left: 0,
      right: 100,
    };
    return { f, ctx };
  };
  const CUT = 62;
  const right = (pts: [number, number][]) => pts.filter(([x]) => x >= CUT);
  /** What a drawing leaves right of the cut: each path's points there, and rects by colour. */
  const shapes = (ctx: RecordingCanvas) =>
    ctx.paths.map((p) => ({
      op: p.op,
      color: p.color,
      moves: right(p.moves),
      lines: right(p.lines),
      rects: p.rects.filter(([x]) => x >= CUT),
    }));

  it.each<[string, (f: Frame) => void]>([
    ["a dense line", (f) => drawLine(f, wave, "#fff", 1.5, "solid")],
    ["a band", (f) => drawBand(f, wave, below, "#fff")],
    ["dense columns of two colours", (f) => drawColumns(f, wave, (i) => (i % 3 ? "#0f0" : "#f00"))],
  ])("%s draws the same shapes right of its first bars as a full drawing", (_, draw) => {
    const full = dense();
    draw(full.f);
    const strip = dense(200);
    draw(strip.f);
    expect(shapes(strip.ctx)).toEqual(shapes(full.ctx));
    expect(shapes(full.ctx).some((p) => p.lines.length + p.rects.length > 0)).toBe(true);
  });
});

describe("paintStudy", () => {
  it("one visible level draws its line without a zone; two fill the band between them", () => {
    const out = { plots: { rsi: [50, 50, 50] } };
    const one = frame(3);
    paintStudy(
      one.f,
      instance("rsi", {
        levels: [
          { value: 30, visible: true },
          { value: 70, visible: false },
        ],
      }),
      out,
    );
    expect(one.ctx.fillRects).toHaveLength(0);
    // The level is one path of 3 px dashes 3 px apart along y = 70 (value 30).
    const [level, ...others] = one.ctx.pathsOf("stroke", LEVEL_COLOR());
    expect(others).toHaveLength(0);
    expect(new Set(level!.moves.map((m) => m[1]))).toEqual(new Set([70]));
    expect(level!.moves.slice(0, 2)).toEqual([
      [0, 70],
      [6, 70],
    ]);
    expect(level!.lines[0]).toEqual([3, 70]);
    const two = frame(3);
    paintStudy(two.f, instance("rsi"), out);
    expect(two.ctx.fillRects).toHaveLength(1);
  });

  it("funding fills each sign's runs toward the zero base", () => {
    const { f, ctx } = frame(4);
    const inst = instance("funding");
    paintStudy(f, inst, { plots: { pos: [5, 5, null, null], neg: [null, null, -5, -5] } });
    const fills = ctx.paths.filter((p) => p.op === "fill");
    expect(fills).toHaveLength(2);
    // Each shape starts and ends on the zero line (y = 100 in this frame).
    for (const p of fills) {
      expect(p.moves[0]![1]).toBe(100);
      expect(p.lines[p.lines.length - 1]![1]).toBe(100);
    }
  });

  it("tags the newest value in a sub-pane with the short number format, and none when labels are off", () => {
    const candles = waveCandles(80);
    const on = instance("pivots");
    const out = computeStudy(on, candles, { symbol: "TAGS", tfSec: 60 })!;
    const g = frame(80);
    g.f.gutter = true;
    paintStudy(g.f, instance("rsi"), { plots: { rsi: Array(80).fill(55.5) } });
    expect(g.ctx.texts.map((t) => t.text)).toEqual(["55.50"]);
    const off = frame(80);
    paintStudy(off.f, { ...on, inputs: { ...on.inputs, labels: false } }, out);
    expect(off.ctx.texts).toEqual([]);
  });

  it("signal dots only for the signals switched on", () => {
    const out = {
      plots: { rsi: [50, 75, 65] },
      signals: [
        { i: 2, dir: "down" as const, id: "exitOB", plot: "rsi" },
        { i: 1, dir: "up" as const, id: "exitOS", plot: "rsi" },
      ],
    };
    const { f, ctx } = frame(3);
    paintStudy(f, instance("rsi", { levels: [], alerts: { exitOB: true } }), out);
    const dots = ctx.paths.filter((p) => p.op === "fill" && p.arcs.length === 1);
    expect(dots.map((d) => [d.color, d.arcs[0]![0]])).toEqual([[C.bear, 20]]);
  });
});

describe("sub-pane range", () => {
  const rsiOut = { plots: { rsi: [40, 60] } };
  const stochOut = { plots: { k: [10, 90], d: [20, 80] } };
  const macdOut = { plots: { macd: [-2, 3], signal: [-1, 2], hist: [-1, 1] } };

  it("RSI with Stochastic keeps 0–100; adding MACD autoscales over the values", () => {
    const two = [
      { instance: instance("rsi"), output: rsiOut },
      { instance: instance("stoch"), output: stochOut },
    ];
    expect(paneRange(two, 0, 1)).toEqual([0, 100]);
    const [lo, hi] = paneRange([...two, { instance: instance("macd"), output: macdOut }], 0, 1);
    expect(lo).toBeCloseTo(-2 - 92 * 0.06, 10);
    expect(hi).toBeCloseTo(90 + 92 * 0.06, 10);
  });
});

describe("big-trade bubbles", () => {
  it("a print of exactly the minimum has radius 7; one below the minimum is not drawn", () => {
    expect(bubbleRadius(100_000, 100_000, 18)).toBe(7);
    expect(bubbleRadius(100_000_000, 100_000, 18)).toBe(18);
    trades = [
      { time: 60, price: 50, usd: 100_000, side: "buy" },
      { time: 120, price: 50, usd: 99_999, side: "sell" },
    ];
    const { f, ctx } = frame(10);
    paintBigTrades(f, instance("bigTrades"), "BIG");
    const fills = ctx.paths.filter((p) => p.op === "fill");
    expect(fills.map((p) => p.arcs[0])).toEqual([[10, 50, 7]]);
  });
});

describe("level sources", () => {
  const line = (price: number, label: string): SourcedLine => ({
    price,
    times: [0],
    label,
    rgb: "1,2,3",
  });

  it.each([
    [5, "hit"],
    [6, null],
  ])("a cursor %d px from a level gives %s", (dy, want) => {
    const hit = hitLine([line(100, "hit")], 100 + dy, 0, (p) => p);
    expect(hit?.label ?? null).toBe(want);
  });

  it("ignores lines without times or span, and on a tie the later line wins", () => {
    expect(hitLine([{ price: 100, label: "bare", rgb: "" }], 100, 0, (p) => p)).toBeNull();
    expect(hitLine([line(98, "a"), line(102, "b")], 100, 0, (p) => p)?.label).toBe("b");
  });

  /** A chart stand-in: x = (t − 1000) / 10 over 400 px, y = 200 − price. */
  function fakeChart(ctx: RecordingCanvas) {
    const u = {
      ctx,
      bbox: { left: 0, top: 0, width: 400, height: 200 },
      scales: { x: { min: 1000, max: 5000 }, y: { min: 0, max: 200 } },
      cursor: { left: 200, top: 100 } as { left: number; top: number },
      valToPos: (v: number, axis: string) => (axis === "x" ? (v - 1000) / 10 : 200 - v),
      posToVal: (p: number) => p * 10 + 1000,
      redraws: 0,
      redraw() {
        this.redraws++;
      },
    };
    return u;
  }

  it("a level built from five candles, three left of the view, tags the left edge with 3× and the latest", () => {
    const ctx = new RecordingCanvas();
    const u = fakeChart(ctx);
    registerLineSource(u, "t", () => [
      { price: 100, times: [100, 200, 300, 2000, 3000], label: "L", rgb: "1,2,3" },
    ]);
    const plugin = levelSourcesPlugin({ active: () => true });
    const hooks = plugin.hooks as { setCursor: (u: uPlot) => void; draw: (u: uPlot) => void };
    hooks.setCursor(u as unknown as uPlot);
    expect(u.redraws).toBe(1);
    hooks.draw(u as unknown as uPlot);
    const texts = ctx.texts.map((t) => t.text);
    expect(texts.some((t) => t.startsWith("◂ 3× "))).toBe(true);
    // Two guides (one per candle in view), each ending in a dot at the line.
    const guides = ctx.paths.filter((p) => p.op === "stroke" && p.dash.length > 0);
    expect(guides.map((g) => g.moves[0]![0])).toEqual([100, 200]);
    // The same line hovered again asks for no redraw.
    hooks.setCursor(u as unknown as uPlot);
    expect(u.redraws).toBe(1);
  });

  it("marks nothing while the cursor is in the volume band", () => {
    const ctx = new RecordingCanvas();
    const u = fakeChart(ctx);
    u.cursor = { left: 200, top: 180 };
    registerLineSource(u, "t", () => [{ price: 20, times: [2000], label: "V", rgb: "1,2,3" }]);
    const hooks = levelSourcesPlugin({ active: () => true }).hooks as {
      setCursor: (u: uPlot) => void;
      draw: (u: uPlot) => void;
    };
    hooks.setCursor(u as unknown as uPlot);
    hooks.draw(u as unknown as uPlot);
    expect(ctx.paths).toHaveLength(0);
  });
});

describe("session bands", () => {
  it("with only London on, one band a day from 07:00 to 16:00 UTC on the second label row", () => {
    const day = 19_000 * 86_400;
    const bands = sessionBands(
      { on: true, enabled: { sessAsia: false, sessNy: false }, labels: true },
      day,
      day + 2 * 86_400 - 1,
      (t) => t,
      day,
      day + 2 * 86_400,
    );
    expect(bands.map((b) => [b.session.name, b.row, b.x0 - day, b.x1 - day])).toEqual([
      ["LONDON", 1, 7 * 3600, 16 * 3600],
      ["LONDON", 1, 86_400 + 7 * 3600, 86_400 + 16 * 3600],
    ]);
  });
});
