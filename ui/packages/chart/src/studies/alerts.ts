// Signal alerts: checked on the last closed bar only, so a signal fires once and never repaints
// with the forming bar.

import { chartAdapter, type ChartCandle } from "../adapter";
import { computeStudy } from "./compute";
import { STUDY_DEFS, isToggleBacked } from "./registry";
import type { StudyInstance } from "./types";

export type PushStudyAlert = (title: string, detail: string, tone: "bull" | "bear") => void;

const FIRED_CAP = 500;
/** One memory for the page; insertion order makes the oldest key the first to go. */
const fired = new Set<string>();

export function checkStudyAlerts(
  studies: readonly StudyInstance[],
  candles: readonly ChartCandle[],
  symbol: string,
  push: PushStudyAlert,
): void {
  const n = candles.length;
  if (n < 3) return;
  const bar = n - 2;
  const time = candles[bar]!.time;
  for (const inst of studies) {
    const def = STUDY_DEFS[inst.type];
    if (def === undefined || isToggleBacked(def)) continue;
    if (!Object.values(inst.alerts ?? {}).some(Boolean)) continue;
    // Without an environment, studies of outside data raise no alerts.
    const out = computeStudy(inst, candles);
    for (const sig of out?.signals ?? []) {
      if (sig.i !== bar || inst.alerts[sig.id] !== true) continue;
      const key = `${inst.id}|${sig.id}|${time}`;
      if (fired.has(key)) continue;
      fired.add(key);
      if (fired.size > FIRED_CAP) fired.delete(fired.values().next().value as string);
      const up = sig.dir === "up";
      push(`${symbol} · ${def.name}: ${sig.id}`, up ? "▲" : "▼", up ? "bull" : "bear");
      chartAdapter().signalSound?.();
    }
  }
}
