// Every computed study over 5,000 bars, the whole set in one run (goal: at most 50 ms for the
// set, which is what one change of the candles costs when all of them are on a chart), beside a
// reference measured in the same run: one conversion of the candles to columns. Then what a live
// chart pays per tick: the forming bar moves and every study that reads only the bars is asked
// again, beside the whole computation of the same studies on the same bars.

import { bench, describe } from "vitest";
import { setChartAdapter } from "../adapter";
import { alignPoints } from "./deriv";
import { computeStudy, makeStudyInstance } from "./compute";
import { isToggleBacked, STUDY_DEFS } from "./registry";
import { toSeries } from "./series";
import { plainColumns, waveCandles } from "./testCandles";
import type { Series, StudyExternal } from "./types";

setChartAdapter({ colors: () => ({}), klines: async () => [], dailyBars: async () => [] });

const TF = 300;
const candles = waveCandles(5000, TF);
const series: Series = {
  time: candles.map((c) => c.time),
  open: candles.map((c) => c.open),
  high: candles.map((c) => c.high),
  low: candles.map((c) => c.low),
  close: candles.map((c) => c.close),
  volume: candles.map((c) => c.volume),
  buyVol: candles.map((c) => c.buyVol ?? null),
};
const points = candles.map((c, i) => ({ t: c.time + TF, a: 1000 + i, b: 1e6 + i, c: c.close }));
const daily = Array.from({ length: 30 }, (_, d) => ({
  t: candles[0]!.time - 86_400 * 10 + d * 86_400,
  a: 110,
  b: 90,
  c: 100,
}));
const engine = Object.values(STUDY_DEFS).filter((d) => !isToggleBacked(d));
const externals: Record<string, StudyExternal | undefined> = {
  openInterest: alignPoints(points, candles, TF),
  funding: alignPoints(points, candles, TF),
  daily: { a: [], b: [], daily },
};

describe("every computed study on 5,000 bars", () => {
  bench(`the set of ${engine.length} studies`, () => {
    for (const def of engine) {
      const inputs = Object.fromEntries(def.inputs.map((i) => [i.key, i.def]));
      def.compute(series, inputs, def.external ? externals[def.external] : undefined);
    }
  });
  bench("reference: one conversion of the candles to columns", () => {
    plainColumns(candles);
  });
});

describe("a forming-bar tick with every bar-reading study on 5,000 bars", () => {
  const scanned = engine.filter((d) => d.scan !== undefined);
  const instances = scanned.map((d) => makeStudyInstance(d));
  let live = candles.slice();
  let k = 0;
  const tick = () => {
    const last = live[live.length - 1]!;
    const close = last.close + ((k++ % 11) - 5) * 0.1;
    live = live.slice(0, -1);
    live.push({ ...last, close, high: Math.max(last.high, close), low: Math.min(last.low, close) });
  };
  bench(`${scanned.length} studies go on from their closed bars`, () => {
    tick();
    for (const inst of instances) computeStudy(inst, live);
  });
  bench("reference: the same studies computed whole", () => {
    tick();
    const s = toSeries(live);
    for (const inst of instances) STUDY_DEFS[inst.type]!.compute(s, inst.inputs);
  });
});
