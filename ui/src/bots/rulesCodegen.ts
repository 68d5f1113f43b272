// Prints a rules bot's HalvernScript in its one fixed shape: every entry goes through a managed
// order with a stop, and every number the run panel can later tune is declared with bounds that
// keep the widest reachable stop under the risk gate's 5% and the narrowest above 0.12%.

import {
  RULE_TFS,
  type Condition,
  type RulesModel,
  type StopRule,
  type TakeProfit,
} from "./rulesModel";
import { BOT_NAME_MESSAGE, BOT_NAME_PATTERN } from "./scriptText";

/** The risk gate refuses a stop wider than 5%. */
export const STOP_CAP_PCT = 4.9;
/** A narrower stop fails the service verifier's margin bound at the widest risk. */
export const STOP_FLOOR_PCT = 0.12;

// Ratios such as 0.12 / 0.15 × 10 land a hair off the whole number they stand for.
const EPS = 1e-9;

export class RulesError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "RulesError";
  }
}

function fail(message: string): never {
  throw new RulesError(message);
}

/** Rounds half up at a number of decimals on the decimal text, so 1.075 rounds to 1.08. */
function roundDecimals(value: number, decimals: number): number {
  const text = String(value);
  if (text.includes("e")) return Math.round(value * 10 ** decimals) / 10 ** decimals;
  return Number(`${Math.round(Number(`${text}e${decimals}`))}e-${decimals}`);
}

/** A number as the rules print it: 6 decimals at most, whole numbers with ".0". */
export function num(value: number): string {
  const rounded = roundDecimals(value, 6);
  const text = String(rounded);
  return Number.isInteger(rounded) && /^-?\d+$/.test(text) ? `${text}.0` : text;
}

/** A base price moved by a percentage, printed as a constant factor. */
export function scaled(base: string, pct: number): string {
  return pct === 0 ? base : `${base} * ${num(1 + pct / 100)}`;
}

function checkInt(what: string, value: number, lo: number, hi: number): void {
  if (!Number.isInteger(value) || value < lo || value > hi) {
    fail(`${what} must be a whole number from ${lo} to ${hi}`);
  }
}

function checkRange(what: string, value: number, lo: number, hi: number): void {
  if (!Number.isFinite(value) || value < lo || value > hi)
    fail(`${what} must be from ${lo} to ${hi}`);
}

// A stored rule set is outside input: a choice printed into the code must be one of its list.
function checkChoice(value: unknown, allowed: readonly string[]): void {
  if (typeof value !== "string" || !allowed.includes(value)) {
    fail(`Unknown rule setting "${String(value)}"`);
  }
}

interface Param {
  name: string;
  value: number;
  label: string;
  min: number;
  max: number;
  step: number;
  group: string;
  description: string;
}

interface Build {
  params: Param[];
  crossState: string[];
  crossLines: string[];
}

const THRESHOLDS = {
  rsi: { suffix: "RSI", min: 1, max: 99, step: 1 },
  atrPct: { suffix: "ATR", min: 0.01, max: 20, step: 0.01 },
  relVolume: { suffix: "RELVOL", min: 0.1, max: 20, step: 0.1 },
  change: { suffix: "CHG", min: -50, max: 50, step: 0.1 },
  adx: { suffix: "ADX", min: 1, max: 100, step: 1 },
} as const;

const FUNCTIONS = { rsi: "RSI", atrPct: "ATRPct", relVolume: "RelVolume", adx: "ADX" } as const;

function conditionExpr(
  c: Condition,
  side: { prefix: string; label: string },
  n: number,
  build: Build,
): string {
  const tag = `${side.prefix}${n}`;
  if ("tf" in c) checkChoice(c.tf, RULE_TFS);
  if ("cmp" in c) checkChoice(c.cmp, ["<", ">"]);
  switch (c.kind) {
    case "rsi":
    case "atrPct":
    case "relVolume":
    case "change":
    case "adx": {
      checkInt("Period", c.period, 1, 500);
      const t = THRESHOLDS[c.kind];
      checkRange("Threshold", c.value, t.min, t.max);
      let fn: string;
      if (c.kind === "change") {
        checkChoice(c.fn, ["ChangePct", "ROC"]);
        fn = c.fn;
      } else fn = FUNCTIONS[c.kind];
      const name = `${tag}_${t.suffix}`;
      const call = `${fn}(${c.tf}, ${c.period})`;
      const word = c.cmp === "<" ? "below" : "above";
      build.params.push({
        name,
        value: c.value,
        label: `${side.label} ${n}: ${fn} ${c.tf}/${c.period} ${word}`,
        min: t.min,
        max: t.max,
        step: t.step,
        group: `${side.label} when`,
        description: `Condition ${n}: ${call} must be ${word} this value on the bar close.`,
      });
      return `${call} ${c.cmp} ${name}`;
    }
    case "priceVsMa":
      checkChoice(c.ma, ["EMA", "SMA"]);
      checkInt("Period", c.period, 1, 500);
      return `bar.close ${c.cmp} ${c.ma}(${c.tf}, ${c.period})`;
    case "maCross": {
      checkChoice(c.ma, ["EMA", "SMA"]);
      checkChoice(c.dir, ["up", "down"]);
      checkInt("Fast period", c.fast, 1, 500);
      checkInt("Slow period", c.slow, 1, 500);
      if (c.fast >= c.slow) fail("Cross: the fast period must be shorter than the slow one");
      const v = tag.toLowerCase();
      const crossed =
        c.dir === "up"
          ? `${v}_pf <= ${v}_ps and ${v}_f > ${v}_s`
          : `${v}_pf >= ${v}_ps and ${v}_f < ${v}_s`;
      build.crossState.push(
        `    ${v}_pf: float = 0.0`,
        `    ${v}_ps: float = 0.0`,
        `    ${v}_x: bool = false`,
      );
      build.crossLines.push(
        `    let ${v}_f = ${c.ma}(${c.tf}, ${c.fast})`,
        `    let ${v}_s = ${c.ma}(${c.tf}, ${c.slow})`,
        `    ${v}_x = false`,
        `    if ${v}_ps > 0.0 and ${crossed}:`,
        `        ${v}_x = true`,
        `    ${v}_pf = ${v}_f`,
        `    ${v}_ps = ${v}_s`,
      );
      return `${v}_x`;
    }
    case "bbSqueeze":
      return c.on ? `BBSqueeze(${c.tf})` : `not (BBSqueeze(${c.tf}))`;
    case "trend":
      checkChoice(c.is, ["UP", "DOWN", "RANGE"]);
      return `Trend(${c.tf}) == ${c.is}`;
    case "priceVsVwap":
      return `bar.close ${c.cmp} VWAP()`;
    case "hourUtc":
      checkInt("Hour from", c.from, 0, 23);
      checkInt("Hour to", c.to, 0, 23);
      if (c.from === c.to) fail('Hours: "from" and "to" must differ');
      return c.from < c.to
        ? `(HourUTC() >= ${c.from} and HourUTC() < ${c.to})`
        : `(HourUTC() >= ${c.from} or HourUTC() < ${c.to})`;
    default:
      return fail(`Unknown rule setting "${String((c as { kind: unknown }).kind)}"`);
  }
}

function sideExpr(
  conditions: Condition[],
  side: { prefix: string; label: string },
  build: Build,
): string {
  if (conditions.length === 0) fail(`${side.label}: add at least one condition`);
  if (conditions.length > 8) fail(`${side.label}: at most 8 conditions`);
  return conditions.map((c, i) => conditionExpr(c, side, i + 1, build)).join(" and ");
}

/** The stop's parameters and handler lines, and the stop distance as printed. */
function stopPart(stop: StopRule, build: Build): { lines: string[]; dist: string } {
  if (stop.kind === "pct") {
    checkRange("Stop, %", stop.pct, STOP_FLOOR_PCT, STOP_CAP_PCT);
    build.params.push({
      name: "STOP_PCT",
      value: stop.pct,
      label: "Stop, % from entry",
      min: STOP_FLOOR_PCT,
      max: STOP_CAP_PCT,
      step: 0.05,
      group: "Risk",
      description: "Stop distance from the entry price. Bounded under the 5% risk-gate limit.",
    });
    return { lines: [], dist: "STOP_PCT / 100.0" };
  }
  if (stop.kind !== "atr")
    fail(`Unknown rule setting "${String((stop as { kind: unknown }).kind)}"`);
  checkChoice(stop.tf, RULE_TFS);
  checkInt("ATR period", stop.period, 1, 500);
  checkRange("Min ATR", stop.atrMin, 0.01, 20);
  checkRange("Max ATR", stop.atrMax, 0.01, 20);
  if (stop.atrMax - stop.atrMin < 0.02 - EPS) fail("Max ATR must be above min ATR");
  const kMax = Math.floor((STOP_CAP_PCT / stop.atrMax) * 10 + EPS) / 10;
  if (kMax < 0.3) fail("Max ATR is too high for any stop under 5%: lower it");
  const kMin = Math.max(0.3, Math.ceil((STOP_FLOOR_PCT / stop.atrMin) * 10 - EPS) / 10);
  if (kMax - kMin < 0.1 - EPS) fail("The ATR corridor is too wide: narrow min/max ATR");
  checkRange("Stop, x ATR (with this ATR corridor)", stop.mult, kMin, kMax);
  const mid = roundDecimals((stop.atrMin + stop.atrMax) / 2, 2);
  build.params.push(
    {
      name: "STOP_ATR",
      value: stop.mult,
      label: `Stop, x ${stop.tf} ATR`,
      min: kMin,
      max: kMax,
      step: 0.1,
      group: "Risk",
      description:
        "Stop distance as a multiple of the ATR. Bounded so the widest stop stays under the 5% risk-gate limit.",
    },
    {
      name: "ATR_MIN",
      value: stop.atrMin,
      label: `Min ${stop.tf} ATR, %`,
      min: stop.atrMin,
      max: mid,
      step: 0.01,
      group: "Volatility filter",
      description:
        "Below this volatility the bot stands down: the stop would be too tight. Can only be raised.",
    },
    {
      name: "ATR_MAX",
      value: stop.atrMax,
      label: `Max ${stop.tf} ATR, %`,
      min: mid,
      max: stop.atrMax,
      step: 0.01,
      group: "Volatility filter",
      description:
        "Above this volatility the bot stands down: the stop would be too wide. Can only be lowered.",
    },
  );
  return {
    lines: [
      `    let atr_pct = ATRPct(${stop.tf}, ${stop.period})`,
      "    if atr_pct < ATR_MIN:",
      "        return",
      "    if atr_pct > ATR_MAX:",
      "        return",
    ],
    dist: "STOP_ATR * atr_pct / 100.0",
  };
}

function targetParams(tps: readonly TakeProfit[], build: Build): void {
  if (tps.length !== 3) fail("Own take-profits: exactly three targets");
  tps.forEach((tp, i) => {
    checkRange(`Take-profit ${i + 1}, R`, tp.r, 0.5, 20);
    checkRange(`Take-profit ${i + 1}, share`, tp.weight, 0, 1);
    if (i > 0 && tp.r <= (tps[i - 1] as TakeProfit).r) {
      fail("Take-profits must go up: each further than the previous one");
    }
  });
  if (!(tps.reduce((sum, tp) => sum + tp.weight, 0) > 0)) {
    fail("Take-profit shares cannot all be zero");
  }
  const ladder = (
    suffix: "R" | "W",
    value: (tp: TakeProfit) => number,
    range: [number, number, number],
  ) =>
    tps.forEach((tp, i) => {
      const n = i + 1;
      build.params.push({
        name: `TP${n}_${suffix}`,
        value: value(tp),
        label: suffix === "R" ? `Take-profit ${n}, R` : `Take-profit ${n}, share`,
        min: range[0],
        max: range[1],
        step: range[2],
        group: "Targets",
        description:
          suffix === "R"
            ? `Target ${n} as a multiple of the stop distance.`
            : `Share of the position closed at target ${n}; shares are normalised to the whole position.`,
      });
    });
  ladder("R", (tp) => tp.r, [0.5, 20, 0.1]);
  ladder("W", (tp) => tp.weight, [0, 1, 0.05]);
}

function entryBlock(model: RulesModel, side: "LONG" | "SHORT", dist: string): string[] {
  const { type, offsetPct } = model.entry;
  const long = side === "LONG";
  let entry: string;
  let kind: string;
  if (type === "market") {
    entry = "bar.close";
    kind = "2.0";
  } else if (type === "limit") {
    entry = scaled("bar.close", long ? -offsetPct : offsetPct);
    kind = "1.0";
  } else {
    entry = long ? scaled("bar.high", offsetPct) : scaled("bar.low", -offsetPct);
    kind = "3.0";
  }
  // The managed entry with own targets takes each target's R beside its share, in the
  // built-in's argument order.
  const place =
    model.risk.targets.kind === "custom"
      ? `OpenManagedR(${side}, entry, sl, qty, TP1_R, TP1_W, TP2_R, TP2_W, TP3_R, TP3_W)`
      : `OpenManagedAt(${side}, entry, sl, qty, ${kind})`;
  return [
    `let entry = ${entry}`,
    `let sl = entry * (1.0 ${long ? "-" : "+"} ${dist})`,
    "let qty = RiskQty(entry, sl, RISK_PCT)",
    place,
    `Log("${model.strategyName}: ${side} entry", entry)`,
  ].map((line) => `        ${line}`);
}

function paramLines(p: Param): string[] {
  return [
    `    ${p.name} = ${num(p.value)}`,
    `        label = "${p.label}"`,
    `        min = ${num(p.min)}`,
    `        max = ${num(p.max)}`,
    `        step = ${num(p.step)}`,
    `        group = "${p.group}"`,
    `        description = "${p.description}"`,
  ];
}

/** The script text of a rule set; throws `RulesError` with the first fault found. */
export function generateHalvernScriptFromRules(model: RulesModel): string {
  const name = model.strategyName;
  if (typeof name !== "string" || !BOT_NAME_PATTERN.test(name)) fail(BOT_NAME_MESSAGE);
  if (typeof model.symbol !== "string" || !/^[A-Z0-9]{2,20}$/.test(model.symbol)) {
    fail("Symbol must look like BTCUSDT");
  }
  checkChoice(model.barTf, RULE_TFS);
  if (!model.long && !model.short) fail("Turn on at least one side: Long or Short");

  const build: Build = { params: [], crossState: [], crossLines: [] };
  const longExpr = model.long ? sideExpr(model.long, { prefix: "L", label: "Long" }, build) : null;
  const shortExpr = model.short
    ? sideExpr(model.short, { prefix: "S", label: "Short" }, build)
    : null;

  const { entry, risk } = model;
  checkChoice(entry.type, ["market", "limit", "stop"]);
  checkInt("Resting entry lifetime", entry.pendingBars, 1, 48);
  build.params.push({
    name: "PENDING_BARS",
    value: entry.pendingBars,
    label: "Resting entry lifetime, bars",
    min: 1,
    max: 48,
    step: 1,
    group: "Entry",
    description: "An unfilled entry order is cancelled after this many bars.",
  });
  if (entry.type !== "market") checkRange("Entry offset", entry.offsetPct, 0, 3);

  checkRange("Risk per trade", risk.riskPct, 0.1, 1);
  build.params.push({
    name: "RISK_PCT",
    value: risk.riskPct,
    label: "Risk per trade, % of balance",
    min: 0.1,
    max: 1,
    step: 0.05,
    group: "Risk",
    description: "Loss at the stop as a share of the balance.",
  });
  const stop = stopPart(risk.stop, build);

  checkChoice(risk.targets.kind, ["auto", "custom"]);
  if (risk.targets.kind === "custom") {
    if (entry.type !== "limit") {
      fail(
        "Own take-profits work with a limit entry only (the core has no custom ladder for market or stop entries yet)",
      );
    }
    targetParams(risk.targets.tps, build);
  }

  const lines = [
    `# ${name} — built in the rule builder (When -> Then -> Risk).`,
    "# Generated text: edit it in the Rules editor; changes made here are lost there.",
    "",
    `strategy "${name}"`,
    "",
    "params:",
    ...build.params.flatMap(paramLines),
    "",
    "state:",
    "    pend: float = 0.0",
    ...build.crossState,
    "",
    "OnInit():",
    `    Subscribe("${model.symbol}")`,
    `    SetBarTimeframe(${model.barTf})`,
    "",
    "OnBarClose():",
    // Before any early return, so every cross sees every bar.
    ...build.crossLines,
    "    if Position().size != 0.0:",
    "        pend = 0.0",
    "        return",
    "    if PendingCount() > 0:",
    "        pend = pend + 1.0",
    "        if pend >= PENDING_BARS:",
    "            CancelAll()",
    "            pend = 0.0",
    "        return",
    "    pend = 0.0",
    `    let bar = Candle(${model.barTf}, 0)`,
    ...stop.lines,
  ];
  if (longExpr !== null) {
    lines.push(`    if ${longExpr}:`, ...entryBlock(model, "LONG", stop.dist));
    // One bar never opens both sides.
    if (shortExpr !== null) lines.push("        return");
  }
  if (shortExpr !== null)
    lines.push(`    if ${shortExpr}:`, ...entryBlock(model, "SHORT", stop.dist));
  lines.push("", "OnStop():", "    CancelAll()", "");
  return lines.join("\n");
}

export type RulesSourceResult = { source: string; error: null } | { source: null; error: string };

/** The generated text, or the refusal's message; faults other than a refusal propagate. */
export function rulesSource(model: RulesModel): RulesSourceResult {
  try {
    return { source: generateHalvernScriptFromRules(model), error: null };
  } catch (e) {
    if (e instanceof RulesError) return { source: null, error: e.message };
    throw e;
  }
}

export type ScriptSavePlan =
  | { kind: "refuse"; error: string }
  | {
      kind: "save";
      patch: { source: string; builderJson?: RulesModel | null };
      leavesRules: boolean;
    };

/** What a save of the bots screen sends for the selected script. */
export function planScriptSave(input: {
  rules: RulesModel | null;
  source: string;
  codeEdited: boolean;
}): ScriptSavePlan {
  if (input.rules === null) {
    return { kind: "save", patch: { source: input.source }, leavesRules: false };
  }
  // Hand-edited code wins: the script becomes a code bot and the rule set is dropped.
  if (input.codeEdited) {
    return { kind: "save", patch: { source: input.source, builderJson: null }, leavesRules: true };
  }
  const generated = rulesSource(input.rules);
  if (generated.error !== null) return { kind: "refuse", error: generated.error };
  return {
    kind: "save",
    patch: { source: generated.source, builderJson: input.rules },
    leavesRules: false,
  };
}
