// The editor's help dictionary: what every built-in, argument, result, structure field, trigger
// and node kind means, in plain words for a trader. Shown in the inspector and in port tooltips,
// and the source of a node's one-line summary on cards and wire labels.

import type { StructName, TriggerKind } from "../catalogue";
import type { GraphNode, NodeKind } from "../graphModel";

export interface BuiltinHelp {
  summary: string;
  args: Readonly<Record<string, string>>;
  result: string;
}

// Arguments that mean the same wherever they appear.
const TF = "Candle timeframe: M1, M5, M15, H1, H4, D1 or W1.";
const PERIOD = "How many candles the calculation looks back over.";
const SIDE_BOOK = "Which side of the book: BID (buyers) or ASK (sellers).";
const SIDE_TRADE = "Direction of the trade: LONG or SHORT.";
const SL = "Stop-loss price: where the position is closed at a loss.";
const QTY = "Quantity in coins.";
const PRICE = "The order's price.";
const ENTRY = "Planned entry price.";
const BAND = "How far from the mid price to look, in percent.";

const NO_RESULT = "Nothing — this block only acts.";
const ORDER_ID = "The id of the placed order (use it to cancel).";

export const BUILTIN_HELP: Readonly<Record<string, BuiltinHelp>> = {
  EMA: {
    summary:
      "Exponential moving average — a smoothed price line that reacts to recent candles faster than a simple average.",
    args: { tf: TF, period: PERIOD },
    result: "The average price.",
  },
  SMA: {
    summary: "Simple moving average — the plain average close of the last candles.",
    args: { tf: TF, period: PERIOD },
    result: "The average price.",
  },
  RSI: {
    summary: "Relative strength index, 0 to 100. Below 30 — oversold, above 70 — overbought.",
    args: { tf: TF, period: PERIOD },
    result: "The index, 0 to 100.",
  },
  ATRPct: {
    summary:
      "Average true range as a percent of price — how much the coin usually moves per candle.",
    args: { tf: TF, period: PERIOD },
    result: "The average range, in percent of price.",
  },
  RelVolume: {
    summary: "Relative volume — the last candle's volume against the average of the period.",
    args: { tf: TF, period: PERIOD },
    result: "The ratio: 1 is usual, 2 is twice the usual volume.",
  },
  Trend: {
    summary: "The trend of the timeframe: UP, DOWN or RANGE.",
    args: { tf: TF },
    result: "UP, DOWN or RANGE.",
  },
  ChangePct: {
    summary: "Price change over the period, in percent.",
    args: { tf: TF, period: PERIOD },
    result: "The change in percent (negative when the price fell).",
  },
  VWAP: {
    summary: "Volume-weighted average price of the day — where most volume traded.",
    args: {},
    result: "The day's volume-weighted average price.",
  },
  Price: { summary: "The last traded price.", args: {}, result: "The last price." },
  Candle: {
    summary: "One candle of the timeframe: 0 is the current one, 1 the one before, and so on.",
    args: { tf: TF, index: "How many candles back: 0 is the current candle." },
    result: "The candle: open, high, low, close, volume.",
  },
  GetTierDensity: {
    summary: "Resting liquidity of one book side in a band of distance from the price.",
    args: {
      side: SIDE_BOOK,
      fromPct: "Start of the band, percent from the price.",
      toPct: "End of the band, percent from the price.",
    },
    result: "The band's totals: dollars, the biggest level, its z-score and lifetime.",
  },
  DensityAt: {
    summary: "Resting liquidity at one price on one side of the book.",
    args: { price: "The price to look at.", side: SIDE_BOOK },
    result: "The dollars resting at that price.",
  },
  FindWall: {
    summary: "The biggest resting order (a wall) on one side within a band of the price.",
    args: { side: SIDE_BOOK, bandPct: BAND },
    result: "The wall: its price, size in dollars, distance and whether one was found.",
  },
  BookImbalance: {
    summary: "Buyers against sellers resting in a band: above 0 more bids, below 0 more asks.",
    args: { bandPct: BAND },
    result: "The imbalance, −1 to 1.",
  },
  Liquidations: {
    summary: "Forced closes of other traders over the last seconds.",
    args: { windowSec: "How many seconds back to count." },
    result: "Liquidated longs and shorts in dollars.",
  },
  GetGlobalLevels: {
    summary: "The strongest of the price levels nearest the price, from weekly to 5-minute bars.",
    args: { count: "How many of the levels nearest the price to choose from." },
    result: "The strongest of them: most touches, weighted by timeframe.",
  },
  NearestLevel: {
    summary: "The nearest strong level above (ASK) or below (BID) the price.",
    args: { side: "BID for the level below the price, ASK for the one above." },
    result: "The level: price, timeframe, touches and score.",
  },
  GetSqueezeZones: {
    summary:
      "Two or more untouched swing pivots stacked within 0.7 % beyond the price, on the bars the bot runs on.",
    args: {},
    result: "The stack nearest the price: UP above it, DOWN below it, NONE when there is none.",
  },
  GetAccumBoxes: {
    summary: "Sideways boxes where the price has been accumulating.",
    args: { tf: TF },
    result: "The latest box: top, bottom, its length and whether it is still active.",
  },
  PrevDaySweep: {
    summary: "Whether today's price took out yesterday's high or low.",
    args: {},
    result: "SWEPT_HIGH, SWEPT_LOW (the later one when both were taken) or NONE.",
  },
  BBWidthPct: {
    summary: "Bollinger band width in percent of price — small means a quiet market.",
    args: { tf: TF, period: PERIOD },
    result: "The width in percent.",
  },
  BBSqueeze: {
    summary: "Whether the Bollinger bands are squeezed tighter than usual.",
    args: { tf: TF },
    result: "True during a squeeze.",
  },
  BuyMarket: {
    summary: "Buy now at the market price, with a stop-loss.",
    args: { sl: SL, qty: QTY },
    result: ORDER_ID,
  },
  SellMarket: {
    summary: "Sell now at the market price, with a stop-loss.",
    args: { sl: SL, qty: QTY },
    result: ORDER_ID,
  },
  BuyLimit: {
    summary: "Place a buy order below the price that waits to be filled.",
    args: { price: PRICE, sl: SL, qty: QTY },
    result: ORDER_ID,
  },
  SellLimit: {
    summary: "Place a sell order above the price that waits to be filled.",
    args: { price: PRICE, sl: SL, qty: QTY },
    result: ORDER_ID,
  },
  BuyStop: {
    summary: "Buy when the price rises to a level (a breakout entry).",
    args: { price: "The price that triggers the buy.", sl: SL, qty: QTY },
    result: ORDER_ID,
  },
  SellStop: {
    summary: "Sell when the price falls to a level (a breakdown entry).",
    args: { price: "The price that triggers the sell.", sl: SL, qty: QTY },
    result: ORDER_ID,
  },
  OpenManaged: {
    summary:
      "Open a position with built-in management: partial take-profits and break-even are set automatically (1.5R / 3R / 5R ladder).",
    args: { side: SIDE_TRADE, entry: ENTRY, sl: SL, qty: QTY },
    result: NO_RESULT,
  },
  OrderCancel: {
    summary: "Cancel one waiting order.",
    args: { orderId: "The id a buy or sell block returned." },
    result: NO_RESULT,
  },
  CancelAll: { summary: "Cancel every waiting order of the bot.", args: {}, result: NO_RESULT },
  ModifySL: {
    summary: "Move the open position's stop-loss.",
    args: { sl: "The new stop-loss price." },
    result: NO_RESULT,
  },
  ClosePosition: {
    summary: "Close the open position at the market price.",
    args: {},
    result: NO_RESULT,
  },
  Position: {
    summary: "The bot's open position.",
    args: {},
    result: "Size, side, entry price and profit in R (size 0 when flat).",
  },
  PendingCount: {
    summary: "How many of the bot's orders are waiting to be filled.",
    args: {},
    result: "The number of waiting orders.",
  },
  RiskQty: {
    summary: "The quantity that risks the given percent of the balance between entry and stop.",
    args: { entry: ENTRY, sl: SL, riskPct: "Percent of the balance to risk." },
    result: "The quantity in coins.",
  },
  Account: { summary: "The bot's account.", args: {}, result: "Balance and margin in use." },
  SetTimer: {
    summary: "Run OnTimer every few seconds.",
    args: { sec: "Seconds between runs." },
    result: NO_RESULT,
  },
  Subscribe: {
    summary: "Start receiving prices and the book of a symbol (usually in OnInit).",
    args: {},
    result: NO_RESULT,
  },
  Log: { summary: "Write a line to the bot's log.", args: {}, result: NO_RESULT },
  HourUTC: { summary: "The current hour in UTC, 0 to 23.", args: {}, result: "The hour." },
  TraveledATR: {
    summary: "How far the price has moved today, in average daily ranges.",
    args: {},
    result: "The distance in ATRs (1 is a usual day).",
  },
  FVG: {
    summary: "The latest fair value gap — a price gap left by a fast move.",
    args: { tf: TF, dir: "UP for a bullish gap, DOWN for a bearish one." },
    result: "The gap: top, bottom, midpoint and whether one was found.",
  },
  ROC: {
    summary: "Rate of change — the price's speed over the period, in percent.",
    args: { tf: TF, period: PERIOD },
    result: "The change in percent.",
  },
  NBarExtreme: {
    summary: "The highest high or lowest low of the last candles.",
    args: {
      tf: TF,
      count: "How many candles to look at.",
      dir: "UP for the highest high, DOWN for the lowest low.",
    },
    result: "The extreme's price and how many candles ago it was.",
  },
  MedianRange: {
    summary: "The median candle range — a steady measure of usual movement.",
    args: { tf: TF, lookback: "How many candles to take the median over." },
    result: "The median range in price units.",
  },
  PrevDayLevel: {
    summary: "Yesterday's high (ASK) or low (BID).",
    args: { side: "ASK for yesterday's high, BID for its low." },
    result: "The price.",
  },
  ADX: {
    summary: "Average directional index — trend strength, 0 to 100; above 25 is a strong trend.",
    args: { tf: TF, period: PERIOD },
    result: "The index, 0 to 100.",
  },
  OpenManagedR: {
    summary:
      "Open a managed position with your own take-profit ladder: up to three targets in R, each closing a share of the position.",
    args: {
      side: SIDE_TRADE,
      entry: ENTRY,
      sl: SL,
      qty: QTY,
      r1: "First target, in R.",
      w1: "Share closed at the first target, 0 to 1.",
      r2: "Second target, in R.",
      w2: "Share closed at the second target, 0 to 1.",
      r3: "Third target, in R.",
      w3: "Share closed at the third target, 0 to 1.",
    },
    result: NO_RESULT,
  },
};

export const STRUCT_FIELD_HELP: Readonly<Record<StructName, Readonly<Record<string, string>>>> = {
  TierInfo: {
    total_usd: "Total dollars resting in the band.",
    max_usd: "Dollars at the biggest level of the band.",
    max_price: "Price of the biggest level.",
    levels: "How many price levels the band holds.",
    zscore: "How unusual the biggest level is against the others (above 3 stands out).",
    lifetime_sec: "How long the biggest level has been resting, in seconds.",
    intensity: "Dollars per level, against the usual for this coin.",
  },
  Wall: {
    price: "The wall's price.",
    usd: "The wall's size in dollars.",
    dist_pct: "Distance from the price, in percent.",
    found: "Whether a wall was found at all.",
  },
  Position: {
    size: "Position size in coins (0 when flat).",
    side: "LONG or SHORT.",
    entry: "Average entry price.",
    pnl_r: "Current profit in R (1R = the distance to the stop).",
  },
  Account: { balance: "Account balance in dollars.", margin_used: "Margin in use, in dollars." },
  Candle: {
    open: "Opening price.",
    high: "Highest price.",
    low: "Lowest price.",
    close: "Closing (or current) price.",
    volume: "Traded volume.",
  },
  Level: {
    price: "The level's price.",
    tf: "The timeframe it was found on.",
    touches: "How many times the price touched it.",
    mirror: "A resistance now below the price or a support now above it: its role has flipped.",
    score: "Touches weighted by timeframe (weekly ×6 down to 5-minute ×1): higher is stronger.",
    wick: "How far the farthest wick of the level reached past its price.",
  },
  SqueezeZone: {
    low: "Bottom of the zone.",
    high: "Top of the zone.",
    pivots: "How many pivots form it.",
    dir: "The side the squeeze points to.",
  },
  AccumBox: {
    top: "Top of the box.",
    bottom: "Bottom of the box.",
    bars: "How many candles the box lasts.",
    active: "Whether the price is still inside it.",
  },
  LiqWindow: {
    long_usd: "Longs liquidated, in dollars.",
    short_usd: "Shorts liquidated, in dollars.",
  },
  Order: {
    id: "The order's id.",
    side: "LONG or SHORT.",
    price: "The fill price.",
    qty: "The filled quantity.",
    is_entry: "True when the fill opened a position, false when it closed one.",
  },
  FvgZone: {
    top: "Top of the gap.",
    bottom: "Bottom of the gap.",
    ce: "The gap's midpoint (consequent encroachment).",
    found: "Whether a gap was found.",
  },
  ExtremeLevel: { price: "The extreme's price.", bars_ago: "How many candles ago it was." },
};

export const TRIGGER_HELP: Readonly<Record<TriggerKind, string>> = {
  OnInit:
    "Fires once when the bot starts. Usually subscribes to the symbol (Subscribe) and sets a timer here.",
  OnTick: "Fires on every trade price of the symbol.",
  OnOrderBookUpdate: "Fires when the order book of the symbol changes.",
  OnOrderFilled: "Fires when one of the bot's orders is filled.",
  OnTimer: "Fires every time the timer set by SetTimer runs out.",
  OnStop: "Fires once when the bot is stopped: a place to cancel orders and close.",
};

export const TRIGGER_ARG_HELP: Readonly<Record<"price" | "order", string>> = {
  price: "The price of this tick.",
  order: "The filled order: id, side, price, quantity and whether it was an entry.",
};

export const NODE_KIND_HELP: Readonly<Record<NodeKind, string>> = {
  trigger: "Where a run starts.",
  builtin: "A built-in function of the script language.",
  const: "A fixed value.",
  if: "Stops this run unless the condition is true.",
  let: "Stores a value under a name.",
  binop: "Arithmetic, a comparison or and/or of two values.",
  "field-access": "Takes one field out of a structure.",
};

export function builtinSummary(name: string): string {
  return BUILTIN_HELP[name]?.summary ?? name;
}

function fieldHelp(struct: string, field: string): string | undefined {
  return (STRUCT_FIELD_HELP as Record<string, Record<string, string> | undefined>)[struct]?.[field];
}

/** The node's one-line meaning, used on wire labels and as its output's tooltip. */
export function nodeSummary(node: GraphNode): string {
  switch (node.kind) {
    case "trigger":
      return TRIGGER_HELP[node.trigger] ?? NODE_KIND_HELP.trigger;
    case "builtin":
      return builtinSummary(node.builtin);
    case "const":
      return `Value: ${node.value}`;
    case "let":
      return `Stored value "${node.varName}"`;
    case "field-access":
      return fieldHelp(node.struct, node.field) ?? NODE_KIND_HELP["field-access"];
    default:
      return NODE_KIND_HELP[node.kind];
  }
}

const PORT_HELP: Readonly<Record<string, string>> = {
  cond: "The condition: when false, the run stops here.",
  value: "The value to store.",
  lhs: "The left value.",
  rhs: "The right value.",
  in: "The structure to read a field of.",
};

/** The base text of a node's data port (input or output), undefined when there is none. */
export function portHelp(node: GraphNode, handle: string): string | undefined {
  if (node.kind === "builtin") {
    const help = BUILTIN_HELP[node.builtin];
    if (handle === "out") return help?.result;
    return help?.args[handle];
  }
  if (node.kind === "trigger") return (TRIGGER_ARG_HELP as Record<string, string>)[handle];
  if (handle === "out") return nodeSummary(node);
  return PORT_HELP[handle];
}

/** The inspector's help block: the summary, a line per input, and the result line. */
export function helpBlock(node: GraphNode, inputs: readonly string[], hasOutput: boolean): string {
  const lines = [nodeSummary(node)];
  for (const name of inputs) lines.push(`• ${name}: ${portHelp(node, name) ?? ""}`);
  if (hasOutput) {
    const result =
      node.kind === "builtin"
        ? BUILTIN_HELP[node.builtin]?.result
        : node.kind === "trigger"
          ? undefined
          : portHelp(node, "out");
    if (result !== undefined) lines.push(`→ ${result}`);
  }
  return lines.join("\n");
}

export const EXEC_IN_TOOLTIP = 'The "continue" command arrives here from the previous step.';
export const EXEC_OUT_TOOLTIP =
  "The command goes on to the next step from here — whatever is connected runs right after this block.";

/** An input port's tooltip: its text and what feeds it now (the feeding node's summary). */
export function inputTooltip(base: string, feeder: GraphNode | null): string {
  const tail = feeder
    ? `Connected here now: ${nodeSummary(feeder)} — that is computed first, then its result flows here.`
    : "Nothing is connected — set a value by hand or wire it from another block.";
  return `${base}\n\n${tail}`;
}
