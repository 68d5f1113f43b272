// Computing an instance and making new ones. Several callers ask for the same instance in one
// frame (the price painter, its pane, its legend, the alert check): the per-instance cache keyed
// by the candles and the inputs makes that one compute per change.
//
// On a live chart nearly every change is the forming bar moving. A study with a scan keeps it as
// of the last closed bar: while the bars before the forming one are the same, only the forming bar
// (and any bars closed since) is fed, from that kept state. Anything else (history prepended, an
// interval or symbol change, an edited closed bar, new inputs) starts a whole computation.

import type { ChartCandle } from "../adapter";
import { alignedDeriv, derivPoints, touchDeriv, type DerivKind } from "./deriv";
import { STUDY_DEFS, isToggleBacked } from "./registry";
import { candleSig, samePrefix, toSeries } from "./series";
import { defaultPlotStyle } from "./style";
import type {
  Series,
  SignalsSince,
  StudyDef,
  StudyEnv,
  StudyExternal,
  StudyInstance,
  StudyOutput,
  StudyScan,
} from "./types";

const cache = new Map<string, { key: string; output: StudyOutput }>();

interface Kept {
  inputs: string;
  series: Series;
  /** The scan fed every bar of `series` but the last. */
  closed: StudyScan;
  output: StudyOutput;
}

const kept = new Map<string, Kept>();

function computeScanned(
  instance: StudyInstance,
  candles: readonly ChartCandle[],
  scan: NonNullable<StudyDef["scan"]>,
): StudyOutput {
  const s = toSeries(candles);
  const n = s.close.length;
  const inputs = JSON.stringify(instance.inputs);
  const hit = kept.get(instance.id);
  if (hit !== undefined && hit.inputs === inputs && hit.series === s) return hit.output;
  let closed: StudyScan;
  let since: SignalsSince | undefined;
  const m = hit === undefined ? 0 : hit.series.close.length - 1;
  if (hit !== undefined && hit.inputs === inputs && n > m && samePrefix(hit.series, s, m)) {
    closed = hit.closed;
    // The signals of bars up to the kept state's last closed one were decided by closed bars.
    since = { signals: hit.output.signals ?? [], from: m };
  } else {
    closed = scan(instance.inputs);
  }
  for (let i = since?.from ?? 0; i < n - 1; i++) closed.step(s, i);
  const forming = closed.copy();
  forming.step(s, n - 1);
  const output = forming.output(s, n, since);
  kept.set(instance.id, { inputs, series: s, closed, output });
  return output;
}

function derivKindOf(def: StudyDef): DerivKind | null {
  const e = def.external;
  return e === "openInterest" || e === "funding" || e === "daily" ? e : null;
}

export function computeStudy(
  instance: StudyInstance,
  candles: readonly ChartCandle[],
  env?: StudyEnv,
): StudyOutput | null {
  const def = STUDY_DEFS[instance.type];
  if (def === undefined || isToggleBacked(def) || candles.length < 2) return null;
  if (def.scan !== undefined) return computeScanned(instance, candles, def.scan);
  const kind = derivKindOf(def);
  if (kind !== null && env === undefined) return null;
  let key = `${candleSig(candles)}|${JSON.stringify(instance.inputs)}`;
  if (kind !== null && env !== undefined) {
    // The daily bars do not depend on the bar length, so the painter and the legend share one entry.
    const tf = kind === "daily" ? "" : String(env.tfSec);
    key += `|${env.symbol}|${tf}|${touchDeriv(kind, env.symbol, env.tfSec)}`;
  }
  const hit = cache.get(instance.id);
  if (hit !== undefined && hit.key === key) return hit.output;
  let external: StudyExternal | undefined;
  if (kind === "daily" && env !== undefined) {
    external = { a: [], b: [], daily: derivPoints("daily", env.symbol, env.tfSec) };
  } else if (kind !== null && env !== undefined) {
    external = alignedDeriv(kind, env.symbol, env.tfSec, candles);
  }
  const output = def.compute(toSeries(candles), instance.inputs, external);
  cache.set(instance.id, { key, output });
  return output;
}

const randomTail = (): string =>
  Array.from({ length: 4 }, () => Math.floor(Math.random() * 36).toString(36)).join("");

/** A new instance of a computed study; `nth` (instances of this type already on the chart)
 *  rotates the primary colour. Oscillators get a sub-pane of their own. */
export function makeStudyInstance(def: StudyDef, nth = 0): StudyInstance {
  const id = `st-${Date.now().toString(36)}-${randomTail()}`;
  return {
    id,
    type: def.type,
    inputs: Object.fromEntries(def.inputs.map((i) => [i.key, i.def])),
    style: Object.fromEntries(def.plots.map((p) => [p.id, defaultPlotStyle(p, nth)])),
    levels: (def.levels ?? []).map((value) => ({ value, visible: true })),
    pane: def.placement === "price" ? "price" : `p-${id}`,
    visible: true,
    alerts: {},
  };
}
