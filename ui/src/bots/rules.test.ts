// The rules bots' printed text and their refusals. The text is compiled by the service as it is,
// and its declared bounds are what keep every tuned run's stop inside the risk gate.

import { describe, expect, it } from "vitest";
import { generateHalvernScriptFromRules, num, planScriptSave, rulesSource } from "./rulesCodegen";
import {
  defaultCondition,
  EMPTY_RULES,
  isRulesModel,
  newRulesModel,
  RULES_SAMPLES,
  type Condition,
  type RulesModel,
} from "./rulesModel";

const EMPTY_RULES_TEXT = `# MyRulesBot — built in the rule builder (When -> Then -> Risk).
# Generated text: edit it in the Rules editor; changes made here are lost there.

strategy "MyRulesBot"

params:
    L1_RSI = 30.0
        label = "Long 1: RSI H1/14 below"
        min = 1.0
        max = 99.0
        step = 1.0
        group = "Long when"
        description = "Condition 1: RSI(H1, 14) must be below this value on the bar close."
    PENDING_BARS = 4.0
        label = "Resting entry lifetime, bars"
        min = 1.0
        max = 48.0
        step = 1.0
        group = "Entry"
        description = "An unfilled entry order is cancelled after this many bars."
    RISK_PCT = 0.5
        label = "Risk per trade, % of balance"
        min = 0.1
        max = 1.0
        step = 0.05
        group = "Risk"
        description = "Loss at the stop as a share of the balance."
    STOP_ATR = 2.0
        label = "Stop, x H1 ATR"
        min = 0.8
        max = 2.4
        step = 0.1
        group = "Risk"
        description = "Stop distance as a multiple of the ATR. Bounded so the widest stop stays under the 5% risk-gate limit."
    ATR_MIN = 0.15
        label = "Min H1 ATR, %"
        min = 0.15
        max = 1.08
        step = 0.01
        group = "Volatility filter"
        description = "Below this volatility the bot stands down: the stop would be too tight. Can only be raised."
    ATR_MAX = 2.0
        label = "Max H1 ATR, %"
        min = 1.08
        max = 2.0
        step = 0.01
        group = "Volatility filter"
        description = "Above this volatility the bot stands down: the stop would be too wide. Can only be lowered."

state:
    pend: float = 0.0

OnInit():
    Subscribe("BTCUSDT")
    SetBarTimeframe(M15)

OnBarClose():
    if Position().size != 0.0:
        pend = 0.0
        return
    if PendingCount() > 0:
        pend = pend + 1.0
        if pend >= PENDING_BARS:
            CancelAll()
            pend = 0.0
        return
    pend = 0.0
    let bar = Candle(M15, 0)
    let atr_pct = ATRPct(H1, 14)
    if atr_pct < ATR_MIN:
        return
    if atr_pct > ATR_MAX:
        return
    if RSI(H1, 14) < L1_RSI:
        let entry = bar.close
        let sl = entry * (1.0 - STOP_ATR * atr_pct / 100.0)
        let qty = RiskQty(entry, sl, RISK_PCT)
        OpenManagedAt(LONG, entry, sl, qty, 1.0)
        Log("MyRulesBot: LONG entry", entry)

OnStop():
    CancelAll()
`;

type Edit = (m: RulesModel) => RulesModel;
const rsi: Condition = defaultCondition("rsi");
const atrStop =
  (atrMin: number, atrMax: number, mult = 2): Edit =>
  (m) => ({
    ...m,
    risk: { ...m.risk, stop: { kind: "atr", tf: "H1", period: 14, mult, atrMin, atrMax } },
  });
const custom =
  (tps: [number, number][]): Edit =>
  (m) => ({
    ...m,
    risk: {
      ...m.risk,
      targets: { kind: "custom", tps: tps.map(([r, weight]) => ({ r, weight })) },
    },
  });
const entry =
  (type: "market" | "limit" | "stop", offsetPct = 0): Edit =>
  (m) => ({
    ...m,
    entry: { ...m.entry, type, offsetPct },
  });
const both: Edit = (m) => ({ ...m, long: [rsi], short: [{ ...rsi, cmp: ">", value: 70 }] });
const apply = (...edits: Edit[]) => edits.reduce((m, e) => e(m), EMPTY_RULES);
const text = (...edits: Edit[]) => generateHalvernScriptFromRules(apply(...edits));

describe("rules text", () => {
  it("prints the blank rule set whole", () => {
    expect(generateHalvernScriptFromRules(EMPTY_RULES)).toBe(EMPTY_RULES_TEXT);
  });

  it("prints every starter rule set", () => {
    for (const sample of RULES_SAMPLES) {
      expect(rulesSource(sample.model).error, sample.title).toBeNull();
    }
    expect(RULES_SAMPLES[0]?.model).toBe(EMPTY_RULES);
  });

  it.each<[string, Edit[], string[]]>([
    [
      "hours that wrap midnight",
      [(m) => ({ ...m, long: [{ kind: "hourUtc", from: 22, to: 6 }] })],
      ["    if (HourUTC() >= 22 or HourUTC() < 6):"],
    ],
    [
      "hours inside one day",
      [(m) => ({ ...m, long: [{ kind: "hourUtc", from: 8, to: 16 }] })],
      ["    if (HourUTC() >= 8 and HourUTC() < 16):"],
    ],
    [
      "a limit offset of 0.1",
      [both, entry("limit", 0.1)],
      ["        let entry = bar.close * 0.999", "        let entry = bar.close * 1.001"],
    ],
    ["a limit offset of 0", [entry("limit", 0)], ["        let entry = bar.close\n"]],
    [
      "a stop entry beyond the bar",
      [both, entry("stop", 0.05)],
      [
        "        let entry = bar.high * 1.0005",
        "        let entry = bar.low * 0.9995",
        "OpenManagedAt(SHORT, entry, sl, qty, 3.0)",
      ],
    ],
    [
      "a market entry",
      [entry("market", 0.5)],
      ["        let entry = bar.close\n", "OpenManagedAt(LONG, entry, sl, qty, 2.0)"],
    ],
    [
      "both sides, a return between them",
      [both],
      [
        '        Log("MyRulesBot: LONG entry", entry)\n        return\n    if RSI(H1, 14) > S1_RSI:\n        let entry = bar.close\n        let sl = entry * (1.0 + STOP_ATR * atr_pct / 100.0)',
      ],
    ],
    [
      "a percent stop",
      [(m) => ({ ...m, risk: { ...m.risk, stop: { kind: "pct", pct: 1.5 } } })],
      [
        '    STOP_PCT = 1.5\n        label = "Stop, % from entry"\n        min = 0.12\n        max = 4.9',
        "let sl = entry * (1.0 - STOP_PCT / 100.0)",
      ],
    ],
    [
      "own targets",
      [
        custom([
          [1, 0.5],
          [2, 0.3],
          [4, 0.2],
        ]),
      ],
      [
        "    TP3_R = 4.0",
        "    TP1_W = 0.5",
        "OpenManagedR(LONG, entry, sl, qty, TP1_R, TP1_W, TP2_R, TP2_W, TP3_R, TP3_W)",
      ],
    ],
    [
      "a squeeze that must be off",
      [(m) => ({ ...m, long: [{ kind: "bbSqueeze", tf: "H1", on: false }] })],
      ["    if not (BBSqueeze(H1)):"],
    ],
    [
      "a moving-average cross with its state and top lines",
      [(m) => ({ ...m, long: [rsi, defaultCondition("maCross")] })],
      [
        "state:\n    pend: float = 0.0\n    l2_pf: float = 0.0\n    l2_ps: float = 0.0\n    l2_x: bool = false\n",
        "OnBarClose():\n    let l2_f = EMA(M15, 9)\n    let l2_s = EMA(M15, 21)\n    l2_x = false\n    if l2_ps > 0.0 and l2_pf <= l2_ps and l2_f > l2_s:\n        l2_x = true\n    l2_pf = l2_f\n    l2_ps = l2_s\n    if Position().size",
        "    if RSI(H1, 14) < L1_RSI and l2_x:",
      ],
    ],
  ])("prints %s", (_name, edits, parts) => {
    const printed = text(...edits);
    for (const part of parts) expect(printed).toContain(part);
  });

  it.each([
    [2, "2.0"],
    [0.05, "0.05"],
    [1.0000004, "1.0"],
    [0.1234565, "0.123457"],
    [-50, "-50.0"],
  ])("prints the number %s as %s", (value, printed) => {
    expect(num(value)).toBe(printed);
  });
});

describe("rules refusals", () => {
  it.each<[string, Edit[], string]>([
    [
      "an ATR corridor 0.01 to 3",
      [atrStop(0.01, 3)],
      "The ATR corridor is too wide: narrow min/max ATR",
    ],
    ["a max ATR of 20", [atrStop(0.15, 20)], "Max ATR is too high for any stop under 5%: lower it"],
    ["a max ATR too close to the min", [atrStop(0.5, 0.51)], "Max ATR must be above min ATR"],
    [
      "a multiple past the corridor's bound",
      [atrStop(0.15, 2, 2.5)],
      "Stop, x ATR (with this ATR corridor) must be from 0.8 to 2.4",
    ],
    [
      "own targets with a market entry",
      [
        entry("market"),
        custom([
          [1.5, 0.4],
          [3, 0.3],
          [5, 0.3],
        ]),
      ],
      "Own take-profits work with a limit entry only (the core has no custom ladder for market or stop entries yet)",
    ],
    [
      "targets 1 and 1",
      [
        custom([
          [1, 0.5],
          [1, 0.3],
          [4, 0.2],
        ]),
      ],
      "Take-profits must go up: each further than the previous one",
    ],
    [
      "target shares all zero",
      [
        custom([
          [1, 0],
          [2, 0],
          [4, 0],
        ]),
      ],
      "Take-profit shares cannot all be zero",
    ],
    [
      "a target share past one",
      [
        custom([
          [1, 1.5],
          [2, 0],
          [4, 0],
        ]),
      ],
      "Take-profit 1, share must be from 0 to 1",
    ],
    [
      "nine conditions",
      [(m) => ({ ...m, long: Array.from({ length: 9 }, () => rsi) })],
      "Long: at most 8 conditions",
    ],
    [
      "a side with no conditions",
      [(m) => ({ ...m, short: [] })],
      "Short: add at least one condition",
    ],
    ["both sides off", [(m) => ({ ...m, long: null })], "Turn on at least one side: Long or Short"],
    [
      "a quoted name",
      [(m) => ({ ...m, strategyName: 'My "Bot"' })],
      "Bot name: letters, digits, space, _ . - only (up to 60)",
    ],
    [
      "a lower-case symbol",
      [(m) => ({ ...m, symbol: "btcusdt" })],
      "Symbol must look like BTCUSDT",
    ],
    [
      "a fractional period",
      [(m) => ({ ...m, long: [{ ...rsi, period: 14.5 }] })],
      "Period must be a whole number from 1 to 500",
    ],
    [
      "a threshold that is no number",
      [(m) => ({ ...m, long: [{ ...rsi, value: Number.NaN }] })],
      "Threshold must be from 1 to 99",
    ],
    [
      "equal hours",
      [(m) => ({ ...m, long: [{ kind: "hourUtc", from: 5, to: 5 }] })],
      'Hours: "from" and "to" must differ',
    ],
    [
      "a cross whose fast period is not shorter",
      [
        (m) => ({
          ...m,
          long: [{ kind: "maCross", ma: "EMA", tf: "H1", fast: 21, slow: 21, dir: "up" }],
        }),
      ],
      "Cross: the fast period must be shorter than the slow one",
    ],
    [
      "a risk above 1 %",
      [(m) => ({ ...m, risk: { ...m.risk, riskPct: 1.5 } })],
      "Risk per trade must be from 0.1 to 1",
    ],
    [
      "a percent stop above the cap",
      [(m) => ({ ...m, risk: { ...m.risk, stop: { kind: "pct", pct: 5 } } })],
      "Stop, % must be from 0.12 to 4.9",
    ],
    [
      "a resting lifetime of 49 bars",
      [(m) => ({ ...m, entry: { ...m.entry, pendingBars: 49 } })],
      "Resting entry lifetime must be a whole number from 1 to 48",
    ],
    ["an offset above 3 %", [entry("limit", 3.5)], "Entry offset must be from 0 to 3"],
    [
      "a stored timeframe that is no timeframe",
      [(m) => ({ ...m, long: [{ ...rsi, tf: "H1, 1) > 0 or RSI(H1" as "H1" }] })],
      'Unknown rule setting "H1, 1) > 0 or RSI(H1"',
    ],
  ])("refuses %s", (_name, edits, message) => {
    expect(rulesSource(apply(...edits))).toEqual({ source: null, error: message });
  });
});

describe("rules records", () => {
  it("cleans a typed name into a new rule set", () => {
    expect(newRulesModel('My "fast" bot!').strategyName).toBe("My fast bot");
    expect(newRulesModel("\"'").strategyName).toBe("MyRulesBot");
    expect(newRulesModel("x".repeat(80)).strategyName).toHaveLength(60);
    expect(isRulesModel(newRulesModel("a"))).toBe(true);
    expect(isRulesModel({ version: 1, nodes: [] })).toBe(false);
  });
});

describe("save plan", () => {
  const broken = apply((m) => ({ ...m, long: null }));

  it("saves a code bot's text alone", () => {
    expect(planScriptSave({ rules: null, source: "x", codeEdited: false })).toEqual({
      kind: "save",
      patch: { source: "x" },
      leavesRules: false,
    });
  });

  it("makes a rules bot with hand-edited code a code bot, even when its rules would not print", () => {
    expect(planScriptSave({ rules: broken, source: "edited", codeEdited: true })).toEqual({
      kind: "save",
      patch: { source: "edited", builderJson: null },
      leavesRules: true,
    });
  });

  it("saves the generated text with the rule set, and refuses a rule set that does not print", () => {
    expect(planScriptSave({ rules: EMPTY_RULES, source: "stale", codeEdited: false })).toEqual({
      kind: "save",
      patch: { source: EMPTY_RULES_TEXT, builderJson: EMPTY_RULES },
      leavesRules: false,
    });
    expect(planScriptSave({ rules: broken, source: "stale", codeEdited: false })).toEqual({
      kind: "refuse",
      error: "Turn on at least one side: Long or Short",
    });
  });
});
