// The computed studies as scans over whole bars (see ./scans): what each study carries from one
// bar to the next, and the lines it writes. The studies' outputs are finished from these lines in
// ./engineDefs; a whole computation and a live chart's forming-bar update both go through here.

import { barDeltaAt } from "./delta";
import { NullableScan, SourceScan, maScan, type Scan } from "./scans";
import type { Series, Signal, SignalsSince, StudyOutput, StudyScan, Values } from "./types";

interface Stepper<T> {
  step(s: Series, i: number): unknown;
  copy(): T;
}

/** A study scan of `bars`, its output finished from their lines over the first `n` bars. */
export function studyScan<T extends Stepper<T>>(
  bars: T,
  finish: (s: Series, bars: T, n: number, since?: SignalsSince) => StudyOutput,
): StudyScan {
  return {
    step: (s, i) => void bars.step(s, i),
    copy: () => studyScan(bars.copy(), finish),
    output: (s, n, since) => finish(s, bars, n, since),
  };
}

/** The signals a whole computation lists (grouped by id in `order`, each group by bar): the kept
 *  ones of bars before `since.from`, then `fresh` ones of the bars from there on. */
export function signalsSince(
  order: readonly string[],
  since: SignalsSince | undefined,
  fresh: (from: number) => Signal[],
): Signal[] {
  if (since === undefined) return fresh(0);
  const from = since.from;
  const added = fresh(from);
  const out: Signal[] = [];
  for (const id of order) {
    for (const x of since.signals) if (x.id === id && x.i < from) out.push(x);
    for (const x of added) if (x.id === id) out.push(x);
  }
  return out;
}

/** Feeds every bar: the whole computation of a study. */
export function runStudyScan(scan: StudyScan, s: Series): StudyOutput {
  const n = s.close.length;
  for (let i = 0; i < n; i++) scan.step(s, i);
  return scan.output(s, n);
}

/** The first `n` values of a line, in an array of the output's own (the scan goes on writing). */
export const cut = (v: Values, n: number): Values => v.slice(0, n);

/** One line of a scan over one input; `line` is shared by copies like the scans' arrays. */
export class LineScan {
  line: Values = [];
  constructor(public scan: Scan) {}
  step(v: readonly number[], i: number): number | null {
    const x = this.scan.step(v, i);
    this.line[i] = x;
    return x;
  }
  copy(): LineScan {
    return Object.assign(new LineScan(this.scan.copy()), { line: this.line });
  }
}

/** A scan over one input fed from the price a study reads. */
export class Sourced<T extends { step(v: readonly number[], i: number): unknown; copy(): T }> {
  // The source carries nothing from bar to bar, so copies share it.
  constructor(
    readonly src: SourceScan,
    public inner: T,
  ) {}
  static of<U extends { step(v: readonly number[], i: number): unknown; copy(): U }>(
    src: string,
    inner: U,
  ): Sourced<U> {
    return new Sourced(new SourceScan(src), inner);
  }
  step(s: Series, i: number): void {
    this.inner.step(this.src.step(s, i), i);
  }
  copy(): Sourced<T> {
    return new Sourced(this.src, this.inner.copy());
  }
}

/** RSI and, when `maLen` > 0, an average of it. */
export class RsiLines {
  avg: NullableScan | null;
  avgLine: Values = [];
  constructor(
    public rsi: LineScan,
    avg: NullableScan | null,
  ) {
    this.avg = avg;
  }
  static of(rsi: Scan, maLen: number, kind: string): RsiLines {
    return new RsiLines(
      new LineScan(rsi),
      maLen > 0 ? new NullableScan(maScan(maLen, kind)) : null,
    );
  }
  step(v: readonly number[], i: number): void {
    this.rsi.step(v, i);
    if (this.avg !== null) this.avgLine[i] = this.avg.step(this.rsi.line, i);
  }
  copy(): RsiLines {
    return Object.assign(new RsiLines(this.rsi.copy(), this.avg?.copy() ?? null), {
      avgLine: this.avgLine,
    });
  }
}

export class DeltaScan {
  line: Values = [];
  constructor(readonly usd: boolean) {}
  step(s: Series, i: number): void {
    this.line[i] = barDeltaAt(s, this.usd, i);
  }
  copy(): DeltaScan {
    return this;
  }
}

/** The running sum of the bar deltas, restarted when `key` of the bar time changes. */
export class CvdScan {
  line: Values = [];
  sum = 0;
  prevKey: number | null = null;
  constructor(
    readonly usd: boolean,
    readonly key: (t: number) => number,
  ) {}
  step(s: Series, i: number): void {
    const v = barDeltaAt(s, this.usd, i);
    // Never carry a sum across a bar of unknown delta.
    if (v === null) {
      this.prevKey = null;
      this.line[i] = null;
      return;
    }
    const pk = this.key(s.time[i]!);
    if (pk !== this.prevKey) this.sum = 0;
    this.prevKey = pk;
    this.sum += v;
    this.line[i] = this.sum;
  }
  copy(): CvdScan {
    const { line, sum, prevKey } = this;
    return Object.assign(new CvdScan(this.usd, this.key), { line, sum, prevKey });
  }
}
