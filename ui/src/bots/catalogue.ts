// The terminal's copy of the script language's vocabulary as the node graph offers it: the
// built-in functions in the order of the service's opcodes, the structures they return, the enum
// constants and the event triggers. The service's compile stays the only judge of a script; this
// list decides which blocks and ports the graph editor shows and how the generator prints them.

export type StructName =
  | "TierInfo"
  | "Wall"
  | "Position"
  | "Account"
  | "Candle"
  | "Level"
  | "SqueezeZone"
  | "AccumBox"
  | "LiqWindow"
  | "Order"
  | "FvgZone"
  | "ExtremeLevel";

export type PortType = "float" | "int" | "bool" | "enum" | "void" | { struct: string };

export type BuiltinCategory =
  "indicator" | "book" | "structural" | "order" | "account" | "lifecycle";

export interface BuiltinArg {
  name: string;
  type: PortType;
}

export interface Builtin {
  opcode: number;
  name: string;
  args: readonly BuiltinArg[];
  result: PortType;
  category: BuiltinCategory;
  /** Opens a position: the graph checks that such a call has a stop. */
  entryOrder: boolean;
  /** Reads the live order book: the run needs the book feed. */
  readsBook: boolean;
}

const F: PortType = "float";
const I: PortType = "int";
const E: PortType = "enum";
const st = (name: StructName): PortType => ({ struct: name });

type Row = [string, [string, PortType][], PortType, BuiltinCategory, boolean?, boolean?];

const TF: [string, PortType] = ["tf", E];
const PERIOD: [string, PortType] = ["period", I];

// name, arguments in call order, result, category, entry order, reads the book.
const ROWS: Row[] = [
  ["EMA", [TF, PERIOD], F, "indicator"],
  ["SMA", [TF, PERIOD], F, "indicator"],
  ["RSI", [TF, PERIOD], F, "indicator"],
  ["ATRPct", [TF, PERIOD], F, "indicator"],
  ["RelVolume", [TF, PERIOD], F, "indicator"],
  ["Trend", [TF], E, "indicator"],
  ["ChangePct", [TF, PERIOD], F, "indicator"],
  ["VWAP", [], F, "indicator"],
  ["Price", [], F, "indicator"],
  ["Candle", [TF, ["index", I]], st("Candle"), "indicator"],
  [
    "GetTierDensity",
    [
      ["side", E],
      ["fromPct", F],
      ["toPct", F],
    ],
    st("TierInfo"),
    "book",
    false,
    true,
  ],
  [
    "DensityAt",
    [
      ["price", F],
      ["side", E],
    ],
    F,
    "book",
    false,
    true,
  ],
  [
    "FindWall",
    [
      ["side", E],
      ["bandPct", F],
    ],
    st("Wall"),
    "book",
    false,
    true,
  ],
  ["BookImbalance", [["bandPct", F]], F, "book", false, true],
  ["Liquidations", [["windowSec", F]], st("LiqWindow"), "book", false, true],
  ["GetGlobalLevels", [["count", I]], st("Level"), "structural"],
  ["NearestLevel", [["side", E]], st("Level"), "structural"],
  ["GetSqueezeZones", [], st("SqueezeZone"), "structural"],
  ["GetAccumBoxes", [TF], st("AccumBox"), "structural"],
  ["PrevDaySweep", [], E, "structural"],
  ["BBWidthPct", [TF, PERIOD], F, "structural"],
  ["BBSqueeze", [TF], "bool", "structural"],
  [
    "BuyMarket",
    [
      ["sl", F],
      ["qty", F],
    ],
    I,
    "order",
    true,
  ],
  [
    "SellMarket",
    [
      ["sl", F],
      ["qty", F],
    ],
    I,
    "order",
    true,
  ],
  [
    "BuyLimit",
    [
      ["price", F],
      ["sl", F],
      ["qty", F],
    ],
    I,
    "order",
    true,
  ],
  [
    "SellLimit",
    [
      ["price", F],
      ["sl", F],
      ["qty", F],
    ],
    I,
    "order",
    true,
  ],
  [
    "BuyStop",
    [
      ["price", F],
      ["sl", F],
      ["qty", F],
    ],
    I,
    "order",
    true,
  ],
  [
    "SellStop",
    [
      ["price", F],
      ["sl", F],
      ["qty", F],
    ],
    I,
    "order",
    true,
  ],
  [
    "OpenManaged",
    [
      ["side", E],
      ["entry", F],
      ["sl", F],
      ["qty", F],
    ],
    "void",
    "order",
    true,
  ],
  ["OrderCancel", [["orderId", I]], "void", "order"],
  ["CancelAll", [], "void", "order"],
  ["ModifySL", [["sl", F]], "void", "order"],
  ["ClosePosition", [], "void", "order"],
  ["Position", [], st("Position"), "account"],
  ["PendingCount", [], I, "account"],
  [
    "RiskQty",
    [
      ["entry", F],
      ["sl", F],
      ["riskPct", F],
    ],
    F,
    "account",
  ],
  ["Account", [], st("Account"), "account"],
  ["SetTimer", [["sec", F]], "void", "lifecycle"],
  ["Subscribe", [], "void", "lifecycle"],
  ["Log", [], "void", "lifecycle"],
  ["HourUTC", [], I, "structural"],
  ["TraveledATR", [], F, "structural"],
  ["FVG", [TF, ["dir", E]], st("FvgZone"), "structural"],
  ["ROC", [TF, PERIOD], F, "indicator"],
  ["NBarExtreme", [TF, ["count", I], ["dir", E]], st("ExtremeLevel"), "structural"],
  ["MedianRange", [TF, ["lookback", I]], F, "indicator"],
  ["PrevDayLevel", [["side", E]], F, "structural"],
  ["ADX", [TF, PERIOD], F, "indicator"],
  [
    "OpenManagedR",
    [
      ["side", E],
      ["entry", F],
      ["sl", F],
      ["qty", F],
      ["r1", F],
      ["w1", F],
      ["r2", F],
      ["w2", F],
      ["r3", F],
      ["w3", F],
    ],
    "void",
    "order",
    true,
  ],
];

export const BUILTINS: readonly Builtin[] = ROWS.map(
  ([name, args, result, category, entryOrder = false, readsBook = false], opcode) => ({
    opcode,
    name,
    args: args.map(([argName, type]) => ({ name: argName, type })),
    result,
    category,
    entryOrder,
    readsBook,
  }),
);

export const BUILTINS_BY_NAME: ReadonlyMap<string, Builtin> = new Map(
  BUILTINS.map((b) => [b.name, b]),
);

/** Built-ins whose first argument is a bare string literal (a symbol, a log text), never a port. */
export const STRING_ARG_BUILTINS: ReadonlySet<string> = new Set(["Subscribe", "Log"]);

export interface StructField {
  name: string;
  type: PortType;
}

const fields = (spec: string): StructField[] =>
  spec.split(" ").map((f) => {
    const [name, type] = f.split(":") as [string, string | undefined];
    return { name, type: (type ?? "float") as PortType };
  });

export const STRUCT_FIELDS: Readonly<Record<StructName, readonly StructField[]>> = {
  TierInfo: fields("total_usd max_usd max_price levels:int zscore lifetime_sec intensity"),
  Wall: fields("price usd dist_pct found:bool"),
  Position: fields("size side:enum entry pnl_r"),
  Account: fields("balance margin_used"),
  Candle: fields("open high low close volume"),
  Level: fields("price tf:enum touches:int mirror:bool score wick"),
  SqueezeZone: fields("low high pivots:int dir:enum"),
  AccumBox: fields("top bottom bars:int active:bool"),
  LiqWindow: fields("long_usd short_usd"),
  Order: fields("id:int side:enum price qty is_entry:bool"),
  FvgZone: fields("top bottom ce found:bool"),
  ExtremeLevel: fields("price bars_ago:int"),
};

export const ENUM_CONSTANTS: readonly string[] = [
  "BID",
  "ASK",
  "LONG",
  "SHORT",
  "UP",
  "DOWN",
  "RANGE",
  "NONE",
  "SWEPT_HIGH",
  "SWEPT_LOW",
  "M1",
  "M5",
  "M15",
  "H1",
  "H4",
  "D1",
  "W1",
];

export type TriggerKind =
  "OnInit" | "OnTick" | "OnOrderBookUpdate" | "OnOrderFilled" | "OnTimer" | "OnStop";

export interface Trigger {
  kind: TriggerKind;
  /** The handler's argument as printed, and its data output when it has a type. */
  arg: string | null;
  argType: PortType | null;
  readsBook: boolean;
}

export const TRIGGERS: readonly Trigger[] = [
  { kind: "OnInit", arg: null, argType: null, readsBook: false },
  { kind: "OnTick", arg: "price", argType: "float", readsBook: false },
  // The handler prints without the book argument: a graph has no value it could wire to it.
  { kind: "OnOrderBookUpdate", arg: null, argType: null, readsBook: true },
  { kind: "OnOrderFilled", arg: "order", argType: { struct: "Order" }, readsBook: false },
  { kind: "OnTimer", arg: null, argType: null, readsBook: false },
  { kind: "OnStop", arg: null, argType: null, readsBook: false },
];

export const TRIGGERS_BY_KIND: ReadonlyMap<string, Trigger> = new Map(
  TRIGGERS.map((t) => [t.kind, t]),
);

const BOOK_CALL = new RegExp(
  `\\b(?:${BUILTINS.filter((b) => b.readsBook)
    .map((b) => b.name)
    .join("|")})\\s*\\(`,
);

/** Whether a script calls a built-in that reads the live order book (its name as a whole word,
 *  then optional white space and "("). */
export function sourceRequiresBook(source: string): boolean {
  return BOOK_CALL.test(source);
}
