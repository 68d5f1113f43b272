// A quick local check of script text, run while the trader types: it underlines the two faults
// that most often come back from the service's compile (a while loop, an entry without a stop)
// before the text leaves the editor. Only a help; the compile is the judge.

import { tr } from "@halvern/ui";

export interface Diagnostic {
  /** 1-based. */
  line: number;
  message: string;
  severity: "error" | "warning";
}

// Each with the fewest arguments that can hold a positional stop.
const ENTRY_FUNCTIONS: readonly { name: string; call: RegExp; minArgs: number }[] = [
  ["BuyMarket", 2],
  ["SellMarket", 2],
  ["BuyLimit", 2],
  ["SellLimit", 2],
  ["BuyStop", 2],
  ["SellStop", 2],
  ["OpenManaged", 3],
].map(([name, minArgs]) => ({
  name: name as string,
  call: new RegExp(`\\b${name as string}\\s*\\(([^)]*)\\)`),
  minArgs: minArgs as number,
}));

const WHILE = /\bwhile\b/;
const NAMED_SL = /\bsl\s*=/;

function argCount(args: string): number {
  if (args.trim() === "") return 0;
  let commas = 0;
  for (const ch of args) if (ch === ",") commas += 1;
  return commas + 1;
}

export function quickLint(source: string): Diagnostic[] {
  const out: Diagnostic[] = [];
  const lines = source.split("\n");
  for (let i = 0; i < lines.length; i++) {
    const full = lines[i] as string;
    const hash = full.indexOf("#");
    const code = hash < 0 ? full : full.slice(0, hash);
    if (code.trim() === "") continue;
    if (WHILE.test(code)) {
      out.push({
        line: i + 1,
        severity: "error",
        message: tr(
          "while does not exist in HalvernScript - only `for i in 0..N:` with constant bounds",
        ),
      });
    }
    // A cheap test first: most lines call no function at all.
    if (!code.includes("(")) continue;
    for (const fn of ENTRY_FUNCTIONS) {
      const m = fn.call.exec(code);
      if (!m) continue;
      const args = m[1] as string;
      if (NAMED_SL.test(args) || argCount(args) >= fn.minArgs) continue;
      out.push({
        line: i + 1,
        severity: "error",
        message: tr(
          "{fn}(...) requires an sl argument — an entry without a stop will not compile",
          {
            fn: fn.name,
          },
        ),
      });
    }
  }
  return out;
}
