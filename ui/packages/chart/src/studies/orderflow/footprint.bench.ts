// The footprint's paint of a full view — 480 visible 1m bars (its limit) of 40 rows each, both
// layers, closed bars analysed once — per view (goal: at most 8 ms a frame), beside a reference
// measured in the same run: the plain candle paint of the same bars on the same canvas.

import { bench, describe } from "vitest";
import { setChartAdapter } from "../../adapter";
import { CandleCache, paintCandles } from "../../render/candles";
import type { PaintContext } from "../../render/plotView";
import { linearView } from "../../render/testView";
import type { FpMinuteRows } from "./footprintMath";
import { FootprintRenderer } from "./footprintPlugins";

setChartAdapter({
  colors: () => ({
    bull: "#2cf5a7",
    bear: "#ff5c7a",
    warn: "#ffb84d",
    mid: "#8c96ac",
    hi: "#e6eaf2",
  }),
  klines: async () => [],
  dailyBars: async () => [],
});

/** A canvas that draws nothing: the figures are the painters' own work. */
class NullCanvas implements PaintContext {
  fillStyle: string | CanvasGradient | CanvasPattern = "";
  strokeStyle: string | CanvasGradient | CanvasPattern = "";
  lineWidth = 1;
  lineCap: CanvasLineCap = "butt";
  lineJoin: CanvasLineJoin = "miter";
  font = "";
  textAlign: CanvasTextAlign = "start";
  textBaseline: CanvasTextBaseline = "alphabetic";
  save(): void {}
  restore(): void {}
  beginPath(): void {}
  closePath(): void {}
  rect(): void {}
  moveTo(): void {}
  lineTo(): void {}
  arc(): void {}
  fill(): void {}
  stroke(): void {}
  clip(): void {}
  fillRect(): void {}
  fillText(): void {}
  setLineDash(): void {}
  measureText(text: string): { width: number } {
    return { width: text.length * 6 };
  }
  createLinearGradient(): CanvasGradient {
    return { addColorStop() {} } as CanvasGradient;
  }
}

const BARS = 480;
const ROWS = 40;
const T0 = 1_700_000_040;
const STEP = 5; // the analysis row of a price near 65,000
const times = Array.from({ length: BARS }, (_, i) => T0 + i * 60);
const mid = (i: number) => 65_000 + 200 * Math.sin(i / 30);
const minutes = new Map<number, FpMinuteRows>();
times.forEach((t, i) => {
  const base = Math.round((mid(i) - (ROWS / 2) * STEP) / STEP);
  minutes.set(t, {
    bin: STEP,
    rows: Array.from({ length: ROWS }, (_, r) => [
      base + r,
      1 + ((r * 7 + i) % 13),
      1 + ((r * 5 + i) % 11),
    ]),
  });
});
const cols = [
  times,
  times.map((_, i) => mid(i) - 20),
  times.map((_, i) => mid(i) + (ROWS / 2) * STEP),
  times.map((_, i) => mid(i) - (ROWS / 2) * STEP),
  times.map((_, i) => mid(i) + 20),
  times.map(() => 10),
];
const ctx = new NullCanvas();
const view = linearView(
  ctx,
  cols,
  { width: 1920, height: 1000 },
  [times[0]!, times[BARS - 1]!],
  [64_600, 65_400],
);

function renderer(fpView: string): FootprintRenderer {
  const r = new FootprintRenderer(
    {
      enabled: () => true,
      symbol: () => "BTCUSDT",
      tfSec: () => 60,
      settings: () => ({ fpView }),
      maxVisibleCandles: 500,
    },
    {
      touch: () => 0,
      minute: (_v, _s, t) => minutes.get(t),
      nowSec: () => T0 + BARS * 60 + 3600,
      venue: () => "binance",
      onHistory: () => () => {},
    },
  );
  r.prepare(view);
  return r;
}

const cells = renderer("cells");
const profile = renderer("profile");
const candleCache = new CandleCache();

describe(`footprint paint, ${BARS} visible bars × ${ROWS} rows`, () => {
  bench("cells view: both layers", () => {
    cells.prepare(view);
    cells.paint(view);
  });
  bench("profile view: both layers", () => {
    profile.prepare(view);
    profile.paint(view);
  });
  bench("reference: the plain candle paint of the same bars", () => {
    paintCandles(view, { style: "candles", showVolume: true }, candleCache);
  });
});
