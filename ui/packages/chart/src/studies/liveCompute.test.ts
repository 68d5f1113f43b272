// A live chart recomputes a study from its state after the last closed bar; whatever the bars do,
// the result must be exactly a whole computation of the same bars, element for element.

import { afterEach, describe, expect, it, vi } from "vitest";
import type { ChartCandle } from "../adapter";
import { plainColumns } from "./testCandles";
import { computeStudy, makeStudyInstance } from "./compute";
import { STUDY_DEFS, isToggleBacked } from "./registry";
import type { InputValue, StudyDef, StudyOutput } from "./types";

const TF = 60;

/** A seeded random walk, so a failure names a reproducible history. Every 37th bar has no
 *  taker-buy volume (the delta studies must skip it). */
function walk(seed: number) {
  let x = seed;
  const rand = () => (x = (x * 16807) % 2147483647) / 2147483647;
  const bar = (time: number, open: number): ChartCandle => {
    const close = open + (rand() - 0.5) * 4;
    const volume = Math.floor(rand() * 40);
    return {
      time,
      open,
      high: Math.max(open, close) + rand() * 2,
      low: Math.min(open, close) - rand() * 2,
      close,
      volume,
      buyVol: Math.floor(time / TF) % 37 === 0 ? undefined : volume * rand(),
    };
  };
  /** `n` bars starting at `time`, opening at `open`. */
  const bars = (n: number, time: number, open: number) => {
    const out: ChartCandle[] = [];
    for (let i = 0; i < n; i++) out.push(bar(time + i * TF, out.at(-1)?.close ?? open));
    return out;
  };
  /** The forming bar moved: a new close inside a wider range and more volume. */
  const move = (c: ChartCandle): ChartCandle => {
    const close = c.close + (rand() - 0.5) * 3;
    const volume = c.volume + Math.floor(rand() * 5);
    return {
      ...c,
      close,
      high: Math.max(c.high, close),
      low: Math.min(c.low, close),
      volume,
      buyVol: c.buyVol === undefined ? undefined : Math.min(volume, c.buyVol + rand() * 3),
    };
  };
  return { bars, bar, move, rand };
}

/** Where two outputs first differ (Object.is per element, so −0, NaN and null all count), or null. */
function firstDifference(got: StudyOutput, want: StudyOutput): string | null {
  const ids = new Set([...Object.keys(got.plots), ...Object.keys(want.plots)]);
  for (const id of ids) {
    const a = got.plots[id];
    const b = want.plots[id];
    if (a === undefined || b === undefined) return `${id}: only one side has it`;
    if (a.length !== b.length) return `${id}: ${a.length} values against ${b.length}`;
    for (let i = 0; i < a.length; i++) {
      if (!Object.is(a[i], b[i])) return `${id}[${i}]: ${a[i]} against ${b[i]}`;
    }
  }
  return JSON.stringify(got.signals ?? []) === JSON.stringify(want.signals ?? [])
    ? null
    : "signals differ";
}

/** Each study at its defaults, then with each select option and a few period choices that
 *  reach the other code paths (an offset, an RSI average, Stoch RSI, Hull averages). */
function inputVariants(def: StudyDef): Record<string, InputValue>[] {
  const base = Object.fromEntries(def.inputs.map((i) => [i.key, i.def]));
  const out = [base];
  for (const i of def.inputs)
    for (const o of i.options ?? []) out.push({ ...base, [i.key]: o.value });
  const keys = new Set(def.inputs.map((i) => i.key));
  const extra: Record<string, InputValue> = {};
  if (keys.has("offset")) extra.offset = -3;
  if (keys.has("maLen")) extra.maLen = 5;
  if (keys.has("rsiLen")) extra.rsiLen = 6;
  if (keys.has("maType")) extra.maType = "hma";
  if (Object.keys(extra).length > 0) out.push({ ...base, ...extra });
  return out;
}

const engine = Object.values(STUDY_DEFS).filter((d) => !isToggleBacked(d));
const scanned = engine.filter((d) => d.scan !== undefined);

afterEach(() => vi.restoreAllMocks());

describe("recomputing a live chart's studies", () => {
  it("only the studies that read outside data go without a running form", () => {
    expect(engine.filter((d) => d.scan === undefined).map((d) => d.external)).toEqual([
      "daily",
      "openInterest",
      "funding",
      "bigTrades",
    ]);
  });

  /** A step of the chart's life, whether it may go on from the kept state, and the bars after. */
  type Step = [string, boolean, (bars: ChartCandle[], w: ReturnType<typeof walk>) => ChartCandle[]];
  const moveForming: Step = [
    "the forming bar moves",
    true,
    (b, w) => [...b.slice(0, -1), w.move(b.at(-1)!)],
  ];
  const steps: Step[] = [
    moveForming,
    moveForming,
    ["a new bar opens", true, (b, w) => [...b, w.bar(b.at(-1)!.time + TF, b.at(-1)!.close)]],
    moveForming,
    [
      "two bars close at once",
      true,
      (b, w) => {
        const next = w.bar(b.at(-1)!.time + TF, b.at(-1)!.close);
        return [...b, next, w.bar(next.time + TF, next.close)];
      },
    ],
    moveForming,
    [
      "a history page is prepended",
      false,
      (b, w) => [...w.bars(40, b[0]!.time - 40 * TF, b[0]!.open), ...b],
    ],
    moveForming,
    [
      "a closed bar is corrected with the forming bar",
      false,
      (b, w) => {
        const out = b.slice();
        out[out.length - 20] = w.move(out[out.length - 20]!);
        out[out.length - 1] = w.move(out.at(-1)!);
        return out;
      },
    ],
    moveForming,
    ["the chart switches to other bars", false, (_b, w) => w.bars(180, 3_000_000, 50)],
    moveForming,
    ["the forming bar is dropped", false, (b) => b.slice(0, -1)],
  ];

  it.each(scanned.map((d) => [d.type, d] as const))(
    "%s: every step gives exactly a whole computation's output, from the kept state where it may",
    (_type, def) => {
      for (const [v, inputs] of inputVariants(def).entries()) {
        const w = walk(1 + v * 7919);
        const instance = { ...makeStudyInstance(def), inputs };
        const made = vi.spyOn(def, "scan");
        let bars = w.bars(160, 1_000_000 * TF, 100);
        computeStudy(instance, bars);
        for (const [what, goesOn, next] of steps) {
          bars = next(bars, w);
          made.mockClear();
          const got = computeStudy(instance, bars)!;
          const want = def.compute(plainColumns(bars), inputs);
          const where = `${JSON.stringify(inputs)}, ${what}`;
          expect(firstDifference(got, want), where).toBeNull();
          expect(made.mock.calls.length, `${where}: whole computations`).toBe(goesOn ? 0 : 1);
        }
        made.mockRestore();
      }
    },
  );

  it("new inputs start from the first bar", () => {
    const def = scanned.find((d) => d.type === "rsi")!;
    const w = walk(5);
    const bars = w.bars(120, 0, 100);
    const instance = makeStudyInstance(def);
    computeStudy(instance, bars);
    const changed = { ...instance, inputs: { ...instance.inputs, period: 9 } };
    const moved = [...bars.slice(0, -1), w.move(bars.at(-1)!)];
    const got = computeStudy(changed, moved)!;
    expect(firstDifference(got, def.compute(plainColumns(moved), changed.inputs))).toBeNull();
  });
});
