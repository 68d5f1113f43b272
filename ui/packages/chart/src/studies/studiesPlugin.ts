// The price pane's painter of engine studies, and its level sources for pivot-like studies.

import type uPlot from "uplot";
import type { ChartCandle } from "../adapter";
import { paintBigTrades } from "./bigTrades";
import { computeStudy } from "./compute";
import { lineSourceInit } from "./levelSources";
import { rgbOfToken, type Frame } from "./paint";
import type { StudyContext } from "./studyContext";
import { STUDY_DEFS, isToggleBacked } from "./registry";
import { defaultPlotStyle } from "./style";
import { paintStudies, type PaneStudy } from "./studyLayer";
import type { SourcedLine, StudyInstance } from "./types";

type Getter<T> = () => T;

const onPrice = (studies: readonly StudyInstance[]) =>
  studies.filter((s) => {
    const def = STUDY_DEFS[s.type];
    return s.visible && s.pane === "price" && def !== undefined && !isToggleBacked(def);
  });

const envOf = (candles: readonly ChartCandle[], symbol: string) => ({
  symbol,
  tfSec: candles.length > 1 ? candles[1]!.time - candles[0]!.time : 60,
});

/** The lines of price-pane studies that declare line sources, coloured like their plots. */
export function studyLineSources(
  studies: readonly StudyInstance[],
  candles: readonly ChartCandle[],
  symbol: string,
): SourcedLine[] {
  const out: SourcedLine[] = [];
  if (candles.length < 2) return out;
  const times = candles.map((c) => c.time);
  for (const inst of onPrice(studies)) {
    const def = STUDY_DEFS[inst.type]!;
    if (def.lineSources === undefined) continue;
    const output = computeStudy(inst, candles, envOf(candles, symbol));
    if (output === null) continue;
    for (const line of def.lineSources(output, times, inst.inputs)) {
      const plot = def.plots.find((p) => p.id === line.plot);
      if (plot === undefined) continue;
      const style = inst.style?.[plot.id] ?? defaultPlotStyle(plot);
      if (!style.visible) continue;
      out.push({ ...line, rgb: rgbOfToken(style.color) });
    }
  }
  return out;
}

export function studiesPlugin(
  getStudies: Getter<readonly StudyInstance[]>,
  getCandles: Getter<readonly ChartCandle[]>,
  getSymbol: Getter<string>,
): uPlot.Plugin {
  return {
    hooks: {
      init: [
        lineSourceInit("studies", () => studyLineSources(getStudies(), getCandles(), getSymbol())),
      ],
      draw: [
        (u) => {
          const list = onPrice(getStudies());
          if (list.length === 0) return;
          const candles = getCandles();
          const times = u.data[0] as ArrayLike<number> | undefined;
          if (candles.length < 2 || times === undefined) return;
          // The chart has not yet taken the newest candles: the next redraw paints aligned data.
          if (times.length !== candles.length) return;
          const frame = priceFrame(u, candles);
          if (frame === null) return;
          const ctx = frame.ctx;
          // The plot's box in device pixels (the price canvas draws unscaled), a little deeper
          // at the bottom so a line along the lowest price keeps its lower half.
          const x = Math.floor(frame.left);
          const y = Math.floor(frame.top);
          const box = {
            x,
            y,
            w: Math.ceil(frame.right) - x,
            h: Math.ceil(frame.bottom + 2) - y,
          };
          ctx.save();
          ctx.beginPath();
          ctx.rect(box.x, box.y, box.w, box.h);
          ctx.clip();
          const symbol = getSymbol();
          const studies: PaneStudy[] = [];
          for (const instance of list) {
            if (instance.type === "bigTrades") {
              studies.push({ instance, paint: (f) => paintBigTrades(f, instance, symbol) });
              continue;
            }
            const output = computeStudy(instance, candles, envOf(candles, symbol));
            if (output !== null) studies.push({ instance, output });
          }
          paintStudies(frame, studies, box);
          ctx.restore();
        },
      ],
    },
  };
}

function pxRatio(): number {
  return typeof devicePixelRatio === "number" && devicePixelRatio > 0 ? devicePixelRatio : 1;
}

/** The first index whose time is at or after t. */
function lowerBound(candles: readonly ChartCandle[], t: number): number {
  let lo = 0;
  let hi = candles.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (candles[mid]!.time < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

function priceFrame(u: uPlot, candles: readonly ChartCandle[]): Frame | null {
  const xs = u.scales.x;
  if (xs?.min == null || xs.max == null) return null;
  const last = candles.length - 1;
  const i0 = Math.max(0, lowerBound(candles, xs.min) - 1);
  const i1 = Math.min(last, lowerBound(candles, xs.max) + 1);
  const { left, top, width, height } = u.bbox;
  const xOf = (t: number) => u.valToPos(t, "x", true);
  const px = pxRatio();
  return {
    ctx: u.ctx as unknown as StudyContext,
    px,
    x: (i) => xOf(candles[i]!.time),
    y: (v) => u.valToPos(v, "y", true),
    xt: xOf,
    i0,
    i1,
    barW: candles.length > 1 ? Math.abs(xOf(candles[1]!.time) - xOf(candles[0]!.time)) : 4 * px,
    top,
    bottom: top + height,
    left,
    right: left + width,
  };
}
