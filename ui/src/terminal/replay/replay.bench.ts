// A recording's replay as the feed calibration tab runs it: the recorded SUSHIUSDT frames of
// shared/data/recorded (depth diffs, trades, book tickers and klines of one busy futures symbol)
// through ndjsonToFrames and runReplay, in recorded frames per second. The goal is at least
// 20,000 a second (an hour of one busy symbol in a few seconds); the reference beside it is a
// bare JSON parse of the same lines, measured in the same run.

import { existsSync, readFileSync } from "node:fs";
import { bench, describe } from "vitest";
import { ndjsonToFrames } from "./frames";
import { runReplay } from "./runReplay";

function recordedDir(): string {
  const env = process.env.HT_RECORDED_DIR;
  if (env) return env.endsWith("/") ? env : `${env}/`;
  const sibling = new URL("../../../../../shared/data/recorded/", import.meta.url).pathname;
  return existsSync(sibling) ? sibling : "/work/shared/data/recorded/";
}

/** The shared recording prefixes each message with its receive time and mixes four symbols; the
 *  core's own recording is one bare message per line and one symbol per file. */
function sushiLines(): string[] {
  return readFileSync(`${recordedDir()}BINANCE_FUTURES.ws.1.0`, "utf8")
    .split("\n")
    .filter((l) => /^\d/.test(l))
    .map((l) => l.slice(l.indexOf(": ") + 2))
    .filter((l) => l.startsWith('{"stream":"sushiusdt@'));
}

const LINES = sushiLines();
const TEXT = LINES.join("\n");

/** Time per run of each figure, measured over the measured runs only (not the warm-up), so
 *  that each prints as frames per second beside the other. */
const spent = new Map<string, { runs: number; ms: number }>();
const rate = (name: string) => {
  const s = spent.get(name);
  return s && s.ms > 0 ? (s.runs * LINES.length * 1000) / s.ms : 0;
};
const fmt = (v: number) => Math.round(v).toLocaleString("en-US");

function timed(name: string, work: () => void): () => void {
  const acc = { runs: 0, ms: 0 };
  spent.set(name, acc);
  return () => {
    const t0 = performance.now();
    work();
    acc.ms += performance.now() - t0;
    acc.runs++;
  };
}

const measured = (name: string, report?: () => void) => ({
  setup: (_task: unknown, mode?: string) => {
    const acc = spent.get(name);
    if (mode === "run" && acc) {
      acc.runs = 0;
      acc.ms = 0;
    }
  },
  teardown: (_task: unknown, mode?: string) => {
    if (mode === "run") report?.();
  },
});

/** Steps of the last replay run, printed so the work is seen to be done. */
let steps = 0;

describe(`replay of ${LINES.length} recorded SUSHIUSDT frames`, () => {
  // The reference runs first, so the replay's figure can print beside it.
  bench(
    "reference: JSON.parse of every line",
    timed("reference", () => {
      for (const l of LINES) JSON.parse(l);
    }),
    measured("reference"),
  );
  bench(
    "ndjsonToFrames + runReplay",
    timed("replay", () => {
      const frames = ndjsonToFrames(TEXT);
      steps = runReplay(frames, { tick: 0.001 }).probeClasses.length;
    }),
    measured("replay", () =>
      console.log(
        `replay: ${fmt(rate("replay"))} recorded frames/s (goal ≥ 20,000; ${steps} steps a run); ` +
          `reference, JSON.parse alone: ${fmt(rate("reference"))} frames/s`,
      ),
    ),
  );
});
