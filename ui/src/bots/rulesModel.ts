// A rules bot as data: the When / Then / Risk form's model stored as the script's builderJson, its
// defaults and the starter rule sets of the "Start from…" menu.

export type RuleTf = "M1" | "M5" | "M15" | "H1" | "H4" | "D1";
export const RULE_TFS: readonly RuleTf[] = ["M1", "M5", "M15", "H1", "H4", "D1"];

export type Cmp = "<" | ">";
export type MaKind = "EMA" | "SMA";
export type ChangeFn = "ChangePct" | "ROC";
export type TrendIs = "UP" | "DOWN" | "RANGE";

export type Condition =
  | { kind: "rsi"; tf: RuleTf; period: number; cmp: Cmp; value: number }
  | { kind: "priceVsMa"; ma: MaKind; tf: RuleTf; period: number; cmp: Cmp }
  | { kind: "maCross"; ma: MaKind; tf: RuleTf; fast: number; slow: number; dir: "up" | "down" }
  | { kind: "atrPct"; tf: RuleTf; period: number; cmp: Cmp; value: number }
  | { kind: "relVolume"; tf: RuleTf; period: number; cmp: Cmp; value: number }
  | { kind: "change"; fn: ChangeFn; tf: RuleTf; period: number; cmp: Cmp; value: number }
  | { kind: "adx"; tf: RuleTf; period: number; cmp: Cmp; value: number }
  | { kind: "bbSqueeze"; tf: RuleTf; on: boolean }
  | { kind: "trend"; tf: RuleTf; is: TrendIs }
  | { kind: "priceVsVwap"; cmp: Cmp }
  | { kind: "hourUtc"; from: number; to: number };

export type ConditionKind = Condition["kind"];

export type StopRule =
  | { kind: "atr"; tf: RuleTf; period: number; mult: number; atrMin: number; atrMax: number }
  | { kind: "pct"; pct: number };

export interface TakeProfit {
  r: number;
  weight: number;
}

export type Targets = { kind: "auto" } | { kind: "custom"; tps: TakeProfit[] };

export interface RulesEntry {
  type: "market" | "limit" | "stop";
  offsetPct: number;
  pendingBars: number;
}

export interface RulesModel {
  kind: "rules";
  version: 1;
  strategyName: string;
  symbol: string;
  barTf: RuleTf;
  long: Condition[] | null;
  short: Condition[] | null;
  entry: RulesEntry;
  risk: { riskPct: number; stop: StopRule; targets: Targets };
}

export function isRulesModel(builderJson: unknown): builderJson is RulesModel {
  if (typeof builderJson !== "object" || builderJson === null) return false;
  const o = builderJson as { kind?: unknown; version?: unknown };
  return o.kind === "rules" && o.version === 1;
}

export const CONDITION_LABELS: Readonly<Record<ConditionKind, string>> = {
  rsi: "RSI",
  priceVsMa: "Price vs moving average",
  maCross: "Moving average cross",
  atrPct: "ATR, %",
  relVolume: "Relative volume",
  change: "Price change",
  adx: "ADX (trend strength)",
  bbSqueeze: "Bollinger squeeze",
  trend: "Trend",
  priceVsVwap: "Price vs VWAP",
  hourUtc: "Hour (UTC)",
};

/** The condition "+ condition" adds for a kind. */
export function defaultCondition(kind: ConditionKind): Condition {
  switch (kind) {
    case "rsi":
      return { kind, tf: "H1", period: 14, cmp: "<", value: 30 };
    case "priceVsMa":
      return { kind, ma: "EMA", tf: "H1", period: 50, cmp: ">" };
    case "maCross":
      return { kind, ma: "EMA", tf: "M15", fast: 9, slow: 21, dir: "up" };
    case "atrPct":
      return { kind, tf: "H1", period: 14, cmp: ">", value: 0.5 };
    case "relVolume":
      return { kind, tf: "M15", period: 20, cmp: ">", value: 1.5 };
    case "change":
      return { kind, fn: "ChangePct", tf: "H1", period: 4, cmp: ">", value: 1 };
    case "adx":
      return { kind, tf: "H1", period: 14, cmp: ">", value: 25 };
    case "bbSqueeze":
      return { kind, tf: "H1", on: true };
    case "trend":
      return { kind, tf: "H4", is: "UP" };
    case "priceVsVwap":
      return { kind, cmp: ">" };
    case "hourUtc":
      return { kind, from: 8, to: 16 };
  }
}

export const DEFAULT_TARGETS: readonly TakeProfit[] = [
  { r: 1.5, weight: 0.4 },
  { r: 3, weight: 0.3 },
  { r: 5, weight: 0.3 },
];

const ATR_STOP: StopRule = { kind: "atr", tf: "H1", period: 14, mult: 2, atrMin: 0.15, atrMax: 2 };

export const EMPTY_RULES: RulesModel = {
  kind: "rules",
  version: 1,
  strategyName: "MyRulesBot",
  symbol: "BTCUSDT",
  barTf: "M15",
  long: [{ kind: "rsi", tf: "H1", period: 14, cmp: "<", value: 30 }],
  short: null,
  entry: { type: "limit", offsetPct: 0, pendingBars: 4 },
  risk: { riskPct: 0.5, stop: ATR_STOP, targets: { kind: "auto" } },
};

const cross = (dir: "up" | "down"): Condition => ({
  kind: "maCross",
  ma: "EMA",
  tf: "M15",
  fast: 9,
  slow: 21,
  dir,
});

export interface RulesSample {
  title: string;
  model: RulesModel;
}

export const RULES_SAMPLES: readonly RulesSample[] = [
  { title: "Blank: RSI dip (long)", model: EMPTY_RULES },
  {
    title: "Trend pullback: EMA cross with ADX",
    model: {
      ...EMPTY_RULES,
      strategyName: "EMA Cross ADX",
      barTf: "M15",
      long: [
        cross("up"),
        { kind: "adx", tf: "H1", period: 14, cmp: ">", value: 22 },
        { kind: "priceVsMa", ma: "SMA", tf: "H4", period: 50, cmp: ">" },
      ],
      short: [
        cross("down"),
        { kind: "adx", tf: "H1", period: 14, cmp: ">", value: 22 },
        { kind: "priceVsMa", ma: "SMA", tf: "H4", period: 50, cmp: "<" },
      ],
      entry: { type: "market", offsetPct: 0, pendingBars: 2 },
      risk: { riskPct: 0.5, stop: ATR_STOP, targets: { kind: "auto" } },
    },
  },
  {
    title: "Squeeze breakout with volume",
    model: {
      ...EMPTY_RULES,
      strategyName: "Squeeze Volume Breakout",
      barTf: "H1",
      long: [
        { kind: "bbSqueeze", tf: "H1", on: false },
        { kind: "relVolume", tf: "H1", period: 20, cmp: ">", value: 2 },
        { kind: "change", fn: "ChangePct", tf: "H1", period: 1, cmp: ">", value: 0.8 },
        { kind: "trend", tf: "H4", is: "UP" },
      ],
      short: null,
      entry: { type: "stop", offsetPct: 0.05, pendingBars: 3 },
      risk: { riskPct: 0.5, stop: { kind: "pct", pct: 1.5 }, targets: { kind: "auto" } },
    },
  },
  {
    title: "VWAP fade in session hours, own targets",
    model: {
      ...EMPTY_RULES,
      strategyName: "VWAP Session Fade",
      barTf: "M5",
      long: [
        { kind: "priceVsVwap", cmp: "<" },
        { kind: "rsi", tf: "M15", period: 14, cmp: "<", value: 28 },
        { kind: "atrPct", tf: "H1", period: 14, cmp: "<", value: 1.5 },
        { kind: "hourUtc", from: 7, to: 20 },
      ],
      short: [
        { kind: "priceVsVwap", cmp: ">" },
        { kind: "rsi", tf: "M15", period: 14, cmp: ">", value: 72 },
        { kind: "change", fn: "ROC", tf: "M15", period: 6, cmp: ">", value: 1.2 },
        { kind: "hourUtc", from: 22, to: 6 },
      ],
      entry: { type: "limit", offsetPct: 0.1, pendingBars: 6 },
      risk: {
        riskPct: 0.3,
        stop: { kind: "atr", tf: "M15", period: 14, mult: 1.5, atrMin: 0.1, atrMax: 1.2 },
        targets: {
          kind: "custom",
          tps: [
            { r: 1, weight: 0.5 },
            { r: 2, weight: 0.3 },
            { r: 4, weight: 0.2 },
          ],
        },
      },
    },
  },
];

/** The strategy name a new rules bot takes from the name typed in its prompt. */
export function rulesNameFromPrompt(typed: string): string {
  const cleaned = typed.replace(/[^\p{L}\p{Nd} _.-]/gu, "").slice(0, 60);
  return cleaned === "" ? "MyRulesBot" : cleaned;
}

/** A copy of the blank rule set under a new bot's name. */
export function newRulesModel(typedName: string): RulesModel {
  return structuredClone({ ...EMPTY_RULES, strategyName: rulesNameFromPrompt(typedName) });
}
