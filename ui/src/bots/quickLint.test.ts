// The editor's quick check: it must flag the entry without a stop and the while loop, and stay
// silent on comments, named stops and look-alike names, or the trader learns to ignore it.

import { describe, expect, it } from "vitest";
import { BUILTINS, ENUM_CONSTANTS } from "./hsLanguage";
import { quickLint } from "./quickLint";

const STOP = (fn: string) =>
  `${fn}(...) requires an sl argument — an entry without a stop will not compile`;
const WHILE = "while does not exist in HalvernScript - only `for i in 0..N:` with constant bounds";

describe("quickLint", () => {
  it.each<[string, string[]]>([
    ["    BuyMarket(qty)", [STOP("BuyMarket")]],
    ["    BuyMarket(sl, qty)", []],
    ["    BuyMarket(qty=1, sl=p)", []],
    ["    BuyMarket( sl = p )", []],
    ["    SellLimit()", [STOP("SellLimit")]],
    ["    OpenManaged(LONG, entry, qty)", []],
    ["    OpenManaged(LONG, entry)", [STOP("OpenManaged")]],
    ["    OpenManagedR(LONG, entry)", []],
    ["    BuyMarket(Price() * 0.99, 1.0)", [STOP("BuyMarket")]],
    ["    BuyMarketX(1)", []],
    ["    while x < 3:", [WHILE]],
    ["# while we wait", []],
    ["x = 1 # while", []],
    ["    let meanwhile = 1", []],
    ["    BuyMarket(q) # a stop comes later, sl=", [STOP("BuyMarket")]],
    ["    while true: BuyStop(p)", [WHILE, STOP("BuyStop")]],
  ])("%s", (line, messages) => {
    expect(quickLint(line).map((d) => d.message)).toEqual(messages);
  });

  it("marks each fault on its own 1-based line as an error", () => {
    expect(quickLint('strategy "A"\n\nOnTick(price):\n    SellMarket(1.0)\n    while 1:')).toEqual([
      { line: 4, severity: "error", message: STOP("SellMarket") },
      { line: 5, severity: "error", message: WHILE },
    ]);
  });
});

describe("the highlighter's word lists", () => {
  it("keeps the 14 constants and 40 built-ins it predates the catalogue's growth with", () => {
    expect(ENUM_CONSTANTS).toHaveLength(14);
    expect(ENUM_CONSTANTS).not.toContain("SWEPT_LOW");
    expect(BUILTINS).toHaveLength(40);
    expect(BUILTINS).toEqual(expect.arrayContaining(["EMA", "SetTimer", "Subscribe", "Log"]));
    expect(BUILTINS).not.toContain("HourUTC");
  });
});
