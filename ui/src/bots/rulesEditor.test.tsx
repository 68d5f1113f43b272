// The rules form: its edits keep the model coherent (a side switched on starts with a condition,
// own targets bring a limit entry, a starter keeps the bot's name and symbol), and its preview
// shows exactly what a save would send, or the refusal.

import { afterEach, describe, expect, it } from "vitest";
import { useState } from "react";
import { cleanup, click, render } from "@halvern/ui/testing";
import { RulesEditor } from "./RulesEditor";
import { generateHalvernScriptFromRules } from "./rulesCodegen";
import {
  addCondition,
  MAX_CONDITIONS,
  pickSample,
  removeCondition,
  setSide,
  setStopKind,
  setSymbol,
  setTargetsKind,
} from "./rulesEditing";
import { EMPTY_RULES, RULES_SAMPLES, type RulesModel } from "./rulesModel";

afterEach(cleanup);

describe("rules edits", () => {
  it("starts a side with one RSI condition and turns it off as null", () => {
    const on = setSide(EMPTY_RULES, "short", true);
    expect(on.short).toEqual([{ kind: "rsi", tf: "H1", period: 14, cmp: "<", value: 30 }]);
    expect(setSide(on, "short", false).short).toBeNull();
  });

  it("adds conditions up to eight and removes by position", () => {
    let m: RulesModel = EMPTY_RULES;
    for (let i = 0; i < 10; i++) m = addCondition(m, "long", "trend");
    expect(m.long).toHaveLength(MAX_CONDITIONS);
    expect(removeCondition(m, "long", 0).long?.[0]).toEqual({ kind: "trend", tf: "H4", is: "UP" });
    expect(addCondition(EMPTY_RULES, "short", "adx")).toBe(EMPTY_RULES);
  });

  it("keeps the name and symbol when a starter is picked", () => {
    const mine = setSymbol({ ...EMPTY_RULES, strategyName: "Mine" }, "ethusdt");
    const picked = pickSample(mine, RULES_SAMPLES[3]!.model);
    expect(picked.strategyName).toBe("Mine");
    expect(picked.symbol).toBe("ETHUSDT");
    expect(picked.barTf).toBe("M5");
    expect(picked.long).not.toBe(RULES_SAMPLES[3]!.model.long);
  });

  it("switches a market entry to limit when own targets are chosen", () => {
    const market = { ...EMPTY_RULES, entry: { ...EMPTY_RULES.entry, type: "market" as const } };
    const own = setTargetsKind(market, "custom");
    expect(own.entry.type).toBe("limit");
    expect(own.risk.targets).toEqual({
      kind: "custom",
      tps: [
        { r: 1.5, weight: 0.4 },
        { r: 3, weight: 0.3 },
        { r: 5, weight: 0.3 },
      ],
    });
    expect(() => generateHalvernScriptFromRules(own)).not.toThrow();
  });

  it("sets the stop defaults of each kind", () => {
    expect(setStopKind(EMPTY_RULES, "pct").risk.stop).toEqual({ kind: "pct", pct: 1 });
    expect(setStopKind(setStopKind(EMPTY_RULES, "pct"), "atr").risk.stop).toEqual(
      EMPTY_RULES.risk.stop,
    );
  });
});

function Harness({ initial }: { initial: RulesModel }) {
  const [model, setModel] = useState(initial);
  return <RulesEditor model={model} onChange={setModel} />;
}

describe("rules form", () => {
  it("previews the text a save sends and follows the form's switches", () => {
    const { container } = render(<Harness initial={EMPTY_RULES} />);
    expect(container.querySelector("pre")?.textContent).toBe(
      generateHalvernScriptFromRules(EMPTY_RULES),
    );
    const shortSwitch = container.querySelector('[data-side="short"] [role="switch"]');
    click(shortSwitch);
    expect(container.querySelectorAll('[data-side="short"] [data-condition="rsi"]')).toHaveLength(
      1,
    );
    expect(container.querySelector("pre")?.textContent).toContain("    if RSI(H1, 14) < S1_RSI:");
  });

  it("shows the refusal instead of code when the rule set does not print", () => {
    const { container } = render(<Harness initial={EMPTY_RULES} />);
    click(container.querySelector('[data-side="long"] [role="switch"]'));
    expect(container.querySelector("pre")).toBeNull();
    expect(container.querySelector('[role="alert"]')?.textContent).toBe(
      "Turn on at least one side: Long or Short",
    );
  });
});
