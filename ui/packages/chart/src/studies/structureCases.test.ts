// The structural studies against the table of cases the service's bot built-ins are checked
// against too (service/tests/bots/bot_structures_test.cpp): a script and the chart must find the same
// levels, pivot zones and accumulation boxes on the same candles, so a change to a rule on either
// side fails here or there until both agree again.

import { describe, expect, it } from "vitest";
import type { ChartCandle } from "../adapter";
import { findAccumBoxes } from "./accumulation";
import {
  annotateGerchikLevels,
  computeLevelsForTF,
  selectNearestLevels,
  type LevelsByTf,
  type Tf,
} from "./levels";
import { computePivotZones, findPivotSetups } from "./pivotZones";
import cases from "./structureCases.json";

const candles = (name: string): ChartCandle[] =>
  (cases.candles as Record<string, number[][]>)[name]!.map(([time, open, high, low, close]) => ({
    time: time!,
    open: open!,
    high: high!,
    low: low!,
    close: close!,
    volume: 10,
  }));

const levelsOf = (name: string, pivotLen: number) => {
  const c = candles(name);
  return computeLevelsForTF(
    c.map((b) => b.time),
    c.map((b) => b.high),
    c.map((b) => b.low),
    pivotLen,
  );
};

describe("structural studies on the shared cases", () => {
  it.each(cases.levels)("levels of $candles with pivot length $pivotLen", (c) => {
    expect(
      levelsOf(c.candles, c.pivotLen).map((l) => ({
        price: l.price,
        touches: l.touches,
        type: l.type,
        firstTime: l.firstTime,
        lastTime: l.lastTime,
      })),
    ).toEqual(c.levels);
  });

  it.each(cases.selection.cases)("nearest levels around $price", (c) => {
    const byTf: LevelsByTf = {};
    for (const [tf, s] of Object.entries(cases.selection.sources)) {
      byTf[tf as Tf] = levelsOf(s.candles, s.pivotLen);
    }
    expect(
      annotateGerchikLevels(selectNearestLevels(byTf, c.price, null, null)).map((l) => ({
        tf: l.tf,
        price: l.price,
        dir: l.dir,
        key: l.key,
        mirror: l.mirror,
      })),
    ).toEqual(c.selected);
  });

  it.each(cases.zones)("pivot zones and setups of $candles", (c) => {
    const bars = candles(c.candles);
    const zones = computePivotZones(bars);
    expect(
      zones.map((z) => ({
        type: z.type,
        price: z.price,
        top: z.top,
        btm: z.btm,
        startIdx: z.startIdx,
      })),
    ).toEqual(c.zones);
    expect(
      findPivotSetups(zones, bars[bars.length - 1]!.close, 0.7).map((s) => ({
        side: s.side,
        cluster: s.cluster.map((z) => z.price),
      })),
    ).toEqual(c.setups);
  });

  it.each(cases.boxes)("accumulation boxes of $candles", (c) => {
    expect(
      findAccumBoxes(candles(c.candles)).map((b) => ({
        top: b.top,
        bottom: b.bottom,
        startIdx: b.startIdx,
        endIdx: b.endIdx,
        exitIdx: b.exitIdx,
        active: b.active,
        breakout: b.breakout,
      })),
    ).toEqual(c.boxes);
  });
});
