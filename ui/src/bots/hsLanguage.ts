// The script language as the code editor knows it: the identifier it registers under and the word
// lists its highlighter classifies by. Highlighting only: the service's compile decides what a
// word means, so later built-ins (HourUTC, ADX, OpenManagedAt…) simply show as identifiers.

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

export const ENUM_CONSTANTS: readonly string[] = [
  "BID",
  "ASK",
  "LONG",
  "SHORT",
  "UP",
  "DOWN",
  "RANGE",
  "M1",
  "M5",
  "M15",
  "H1",
  "H4",
  "D1",
  "W1",
];

export const BUILTINS: readonly string[] = [
  "EMA",
  "SMA",
  "RSI",
  "ATRPct",
  "RelVolume",
  "Trend",
  "ChangePct",
  "VWAP",
  "Price",
  "Candle",
  "GetTierDensity",
  "DensityAt",
  "FindWall",
  "BookImbalance",
  "Liquidations",
  "GetGlobalLevels",
  "NearestLevel",
  "GetSqueezeZones",
  "GetAccumBoxes",
  "PrevDaySweep",
  "BBWidthPct",
  "BBSqueeze",
  "BuyMarket",
  "SellMarket",
  "BuyLimit",
  "SellLimit",
  "BuyStop",
  "SellStop",
  "OpenManaged",
  "OrderCancel",
  "CancelAll",
  "ModifySL",
  "ClosePosition",
  "Position",
  "PendingCount",
  "RiskQty",
  "Account",
  "Log",
  "Subscribe",
  "SetTimer",
];
