// The bots screen's rules for the selected script: which view opens, which code is shown, and
// what a new script starts with.

import { rulesSource } from "./rulesCodegen";
import { isRulesModel, type RulesModel } from "./rulesModel";
import type { BotScript, InstanceState, ScriptStatus } from "./botsTypes";

export type ScriptViewMode = "code" | "rules" | "report";

/** A new empty script's text; it names MyBot whatever the script is called. */
export const DEFAULT_SCRIPT_TEXT = 'strategy "MyBot"\n\nOnInit():\n    Subscribe("BTCUSDT")\n';

export const STATUS_COLORS: Readonly<Record<ScriptStatus, string>> = {
  DRAFT: "var(--low)",
  COMPILED: "var(--warn)",
  VERIFYING: "var(--warn)",
  CERTIFIED: "var(--bull)",
  REJECTED: "var(--bear)",
};

export const INSTANCE_STATE_COLORS: Readonly<Record<InstanceState, string>> = {
  RUNNING: "var(--bull)",
  ERROR: "var(--bear)",
  HALTED_RISK: "var(--warn)",
  STOPPED: "var(--low)",
};

export function scriptRules(script: BotScript | null): RulesModel | null {
  return script && isRulesModel(script.builderJson) ? script.builderJson : null;
}

/** The view after another script is selected, or the selected one starts or stops being rules. */
export function viewAfterSelection(previous: ScriptViewMode, isRules: boolean): ScriptViewMode {
  if (isRules) return "rules";
  return previous === "rules" ? "code" : previous;
}

/** A rules bot whose code is untouched shows what its rules print; otherwise the editor text. */
export function shownCode(
  rules: RulesModel | null,
  codeEdited: boolean,
  editorText: string,
): string {
  if (rules && !codeEdited) {
    const printed = rulesSource(rules);
    if (printed.source !== null) return printed.source;
  }
  return editorText;
}
