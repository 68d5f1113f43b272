// Sums the JUnit reports of every test layer into the closing line of scripts/test, after the
// time each step took (steps.tsv in the same folder: name, start and length in seconds from the
// start of the run, outcome, and processor seconds, per line; a step run beside others starts
// before they end).
// A report named *.second-run.xml holds a failed test's run once more, for diagnosis only: it is
// named in the closing lines and never counted, so a test that passed only on its second run is
// still a failure.
// Usage: summarize-tests.mjs <reports dir> [failed step ...]; exits 1 when anything failed.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

const [dir, ...brokenSteps] = process.argv.slice(2);
let passed = 0;
let failed = brokenSteps.length;
let skipped = 0;

const failures = [];
// Report file → the names of the tests that failed in it.
const failedIn = new Map();
const secondRuns = [];

const testcase = /<testcase\b[^>]*?(?:\/>|>([\s\S]*?)<\/testcase>)/g;
const entities = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'" };
const unescape = (text) =>
  text.replace(/&(amp|lt|gt|quot|apos);/g, (_, name) => entities[name]);
const attribute = (tag, key) =>
  unescape(tag.match(new RegExp(`\\b${key}="([^"]*)"`))?.[1] ?? "");
const cases = (name) =>
  [...readFileSync(join(dir, name), "utf8").matchAll(testcase)].map((m) => ({
    name: attribute(m[0], "name"),
    tag: m[0],
    body: m[1] ?? "",
  }));
const failing = (c) => /<(failure|error)\b/.test(c.body);

const SECOND_RUN = ".second-run.xml";
const reports = readdirSync(dir).filter((n) => n.endsWith(".xml"));
for (const name of reports.filter((n) => !n.endsWith(SECOND_RUN))) {
  const failedHere = new Set();
  for (const c of cases(name)) {
    if (failing(c)) {
      failed += 1;
      failedHere.add(c.name);
      // The closing lines are what a shortened log keeps: each failure is named there with its
      // report file and the first line of its message.
      // CTest's reports carry no message: GoogleTest's first "Failure" and the lines after it
      // in the test's output say what went wrong.
      const message =
        unescape(
          c.body.match(/<(?:failure|error)\b[^>]*?message="([^"]*)"/)?.[1] ??
            "",
        ) ||
        unescape(c.body.match(/[^\n]*: Failure\n(?:[^\n]*\n){0,4}/)?.[0] ?? "")
          .trim()
          .replace(/\s*\n\s*/g, " | ");
      failures.push(`${name}: ${c.name} — ${message.slice(0, 200)}`);
    } else if (
      /<skipped\b/.test(c.body) ||
      /status="(disabled|notrun)"/.test(c.tag)
    )
      skipped += 1;
    else passed += 1;
  }
  failedIn.set(name, failedHere);
}
// The second run of what failed, for diagnosis: whether each failure came back.
for (const name of reports.filter((n) => n.endsWith(SECOND_RUN))) {
  const first = failedIn.get(name.replace(SECOND_RUN, ".xml")) ?? new Set();
  for (const c of cases(name).filter((c) => first.has(c.name))) {
    secondRuns.push(
      `${c.name} ${failing(c) ? "failed again" : "passed on its second run"} (${name})`,
    );
  }
}

// m:ss, so that the slow steps stand out when CI comes near its time limit.
const clock = (seconds) =>
  `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
const timings = join(dir, "steps.tsv");
if (existsSync(timings)) {
  const steps = readFileSync(timings, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((line) => line.split("\t"))
    .map(([name, start, seconds, outcome, cpu]) => ({
      name,
      start: Number(start),
      seconds: Number(seconds),
      outcome,
      cpu: Number(cpu ?? 0),
    }))
    .sort((a, b) => a.start - b.start);
  const width = Math.max(...steps.map((s) => s.name.length), "total".length);
  // The processor time (all cores) beside each step's time: the total divided by a machine's
  // cores is the least that machine's run can take.
  console.log(`${"step".padEnd(width)}   start    time  processor`);
  for (const { name, start, seconds, outcome, cpu } of steps) {
    console.log(
      `${name.padEnd(width)}  ${clock(start).padStart(6)}  ${clock(seconds).padStart(6)}  ` +
        `${clock(cpu).padStart(9)}  ${outcome}`,
    );
  }
  const end = Math.max(...steps.map((s) => s.start + s.seconds));
  const cpu = steps.reduce((sum, s) => sum + s.cpu, 0);
  console.log(
    `${"total".padEnd(width)}  ${"".padStart(6)}  ${clock(end).padStart(6)}  ${clock(cpu).padStart(9)}`,
  );
}

for (const failure of failures) console.log(`failed test: ${failure}`);
for (const run of secondRuns) console.log(`second run, not counted: ${run}`);
for (const step of brokenSteps) console.log(`failed step: ${step}`);
console.log(`${passed} passed, ${failed} failed, ${skipped} skipped`);
process.exit(failed > 0 ? 1 : 0);
