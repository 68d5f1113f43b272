// Sums the JUnit reports of every test layer into the closing line of scripts/test, after the
// time each step took (steps.tsv in the same folder: name, start and length in seconds from the
// start of the run, and outcome, per line; a step run beside others starts before they end).
// Usage: summarize-tests.mjs <reports dir> [failed step ...]; exits 1 when anything failed.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

const [dir, ...brokenSteps] = process.argv.slice(2);
let passed = 0;
let failed = brokenSteps.length;
let skipped = 0;

const failures = [];

const testcase = /<testcase\b[^>]*?(?:\/>|>([\s\S]*?)<\/testcase>)/g;
const entities = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'" };
const unescape = (text) =>
  text.replace(/&(amp|lt|gt|quot|apos);/g, (_, name) => entities[name]);
const attribute = (tag, key) =>
  unescape(tag.match(new RegExp(`\\b${key}="([^"]*)"`))?.[1] ?? "");
for (const name of readdirSync(dir).filter((n) => n.endsWith(".xml"))) {
  const text = readFileSync(join(dir, name), "utf8");
  for (const match of text.matchAll(testcase)) {
    const body = match[1] ?? "";
    if (/<(failure|error)\b/.test(body)) {
      failed += 1;
      // The closing lines are what a shortened log keeps: each failure is named there with its
      // report file and the first line of its message.
      const message = unescape(
        body.match(/<(?:failure|error)\b[^>]*?message="([^"]*)"/)?.[1] ?? "",
      );
      failures.push(
        `${name}: ${attribute(match[0], "name")} — ${message.slice(0, 200)}`,
      );
    } else if (
      /<skipped\b/.test(body) ||
      /status="(disabled|notrun)"/.test(match[0])
    )
      skipped += 1;
    else passed += 1;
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
    .map(([name, start, seconds, outcome]) => ({
      name,
      start: Number(start),
      seconds: Number(seconds),
      outcome,
    }))
    .sort((a, b) => a.start - b.start);
  const width = Math.max(...steps.map((s) => s.name.length), "total".length);
  console.log(`${"step".padEnd(width)}   start    time`);
  for (const { name, start, seconds, outcome } of steps) {
    console.log(
      `${name.padEnd(width)}  ${clock(start).padStart(6)}  ${clock(seconds).padStart(6)}  ${outcome}`,
    );
  }
  const end = Math.max(...steps.map((s) => s.start + s.seconds));
  console.log(
    `${"total".padEnd(width)}  ${"".padStart(6)}  ${clock(end).padStart(6)}`,
  );
}

for (const failure of failures) console.log(`failed test: ${failure}`);
// A desktop file that failed and passed when run again (scripts/desktop-tests) left its first report.
for (const name of readdirSync(dir).filter((n) => n.endsWith(".first-run.txt")))
  console.log(
    `passed on its second run: ${name.replace(/\.first-run\.txt$/, "")}`,
  );
for (const step of brokenSteps) console.log(`failed step: ${step}`);
console.log(
  `${passed} passed, ${failed} failed` +
    (skipped ? `, ${skipped} skipped` : ""),
);
process.exit(failed > 0 ? 1 : 0);
