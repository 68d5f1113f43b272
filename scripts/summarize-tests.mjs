// Sums the JUnit reports of every test layer into the closing line of scripts/test.
// Usage: summarize-tests.mjs <reports dir> [failed step ...]; exits 1 when anything failed.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

const [dir, ...brokenSteps] = process.argv.slice(2);
let passed = 0;
let failed = brokenSteps.length;
let skipped = 0;

const testcase = /<testcase\b[^>]*?(?:\/>|>([\s\S]*?)<\/testcase>)/g;
for (const name of readdirSync(dir).filter((n) => n.endsWith(".xml"))) {
  const text = readFileSync(join(dir, name), "utf8");
  for (const match of text.matchAll(testcase)) {
    const body = match[1] ?? "";
    if (/<(failure|error)\b/.test(body)) failed += 1;
    else if (/<skipped\b/.test(body) || /status="(disabled|notrun)"/.test(match[0])) skipped += 1;
    else passed += 1;
  }
}

for (const step of brokenSteps) console.log(`failed step: ${step}`);
console.log(`${passed} passed, ${failed} failed` + (skipped ? `, ${skipped} skipped` : ""));
process.exit(failed > 0 ? 1 : 0);
