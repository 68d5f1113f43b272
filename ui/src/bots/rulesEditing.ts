// The rules form's edits as pure functions of the model: what switching a side, adding a
// condition, picking a starter or changing the stop or target kind does to the rest of the form.
// The generator's checks still decide whether a model prints; these only keep edits coherent.

import {
  defaultCondition,
  DEFAULT_TARGETS,
  type Condition,
  type ConditionKind,
  type RulesModel,
  type StopRule,
} from "./rulesModel";

export type Side = "long" | "short";

export const MAX_CONDITIONS = 8;

export function setSide(model: RulesModel, side: Side, on: boolean): RulesModel {
  return { ...model, [side]: on ? [defaultCondition("rsi")] : null };
}

export function addCondition(model: RulesModel, side: Side, kind: ConditionKind): RulesModel {
  const list = model[side];
  if (!list || list.length >= MAX_CONDITIONS) return model;
  return { ...model, [side]: [...list, defaultCondition(kind)] };
}

export function removeCondition(model: RulesModel, side: Side, index: number): RulesModel {
  const list = model[side];
  if (!list) return model;
  return { ...model, [side]: list.filter((_, i) => i !== index) };
}

export function updateCondition(
  model: RulesModel,
  side: Side,
  index: number,
  next: Condition,
): RulesModel {
  const list = model[side];
  if (!list) return model;
  return { ...model, [side]: list.map((c, i) => (i === index ? next : c)) };
}

/** A starter replaces the whole rule set but keeps the bot's name and symbol. */
export function pickSample(model: RulesModel, sample: RulesModel): RulesModel {
  return {
    ...structuredClone(sample),
    strategyName: model.strategyName,
    symbol: model.symbol,
  };
}

export function setSymbol(model: RulesModel, typed: string): RulesModel {
  return { ...model, symbol: typed.toUpperCase() };
}

const ATR_STOP: StopRule = { kind: "atr", tf: "H1", period: 14, mult: 2, atrMin: 0.15, atrMax: 2 };

export function setStopKind(model: RulesModel, kind: StopRule["kind"]): RulesModel {
  if (model.risk.stop.kind === kind) return model;
  const stop: StopRule = kind === "pct" ? { kind: "pct", pct: 1 } : { ...ATR_STOP };
  return { ...model, risk: { ...model.risk, stop } };
}

/** Own targets need a limit entry: choosing them switches the entry and fills the defaults. */
export function setTargetsKind(model: RulesModel, kind: "auto" | "custom"): RulesModel {
  if (model.risk.targets.kind === kind) return model;
  if (kind === "auto") return { ...model, risk: { ...model.risk, targets: { kind: "auto" } } };
  return {
    ...model,
    entry: { ...model.entry, type: "limit" },
    risk: {
      ...model.risk,
      targets: { kind: "custom", tps: DEFAULT_TARGETS.map((tp) => ({ ...tp })) },
    },
  };
}
