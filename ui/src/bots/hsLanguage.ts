// The script language as the code editor knows it: the identifier it registers under and the word
// lists its highlighter classifies by. Highlighting only: the service's compile decides what a
// word means, so later built-ins (HourUTC, ADX, OpenManagedAt…) simply show as identifiers.

import { BUILTINS as GRAPH_BUILTINS, ENUM_CONSTANTS as GRAPH_ENUM_CONSTANTS } from "./catalogue";

export const HS_LANGUAGE_ID = "halvernscript";

export const KEYWORDS: readonly string[] = [
  "strategy",
  "params",
  "state",
  "if",
  "else",
  "for",
  "in",
  "let",
  "return",
  "not",
  "and",
  "or",
  "true",
  "false",
];

export const EVENT_HANDLERS: readonly string[] = [
  "OnInit",
  "OnTick",
  "OnOrderBookUpdate",
  "OnOrderFilled",
  "OnTimer",
  "OnStop",
];

export const TYPES: readonly string[] = ["float", "int", "bool", "side", "tf"];

// The graph's catalogue adds NONE, SWEPT_HIGH and SWEPT_LOW, which the highlighter predates.
const GRAPH_ONLY_CONSTANTS: ReadonlySet<string> = new Set(["NONE", "SWEPT_HIGH", "SWEPT_LOW"]);

export const ENUM_CONSTANTS: readonly string[] = GRAPH_ENUM_CONSTANTS.filter(
  (c) => !GRAPH_ONLY_CONSTANTS.has(c),
);

/** The first 40 catalogue entries (opcodes 0 to 39); later ones highlight as identifiers. */
export const BUILTINS: readonly string[] = GRAPH_BUILTINS.slice(0, 40).map((b) => b.name);
