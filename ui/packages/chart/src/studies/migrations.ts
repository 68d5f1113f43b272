// One-shot conversions of retired chart settings into study instances. Each sets its flag before
// it does anything, so a failed run is not repeated; without local storage they run on every
// load, which only ever adds instances.

import { makeStudyInstance } from "./compute";
import { STUDY_DEFS } from "./registry";
import type { StudyInstance } from "./types";

export const STUDIES_MIGRATED_KEY = "ht.chart.studiesMigrated.v1";
export const FLOW_STUDIES_MIGRATED_KEY = "ht.chart.flowStudiesMigrated.v1";

/** True when the migration behind `key` already ran; marks it as run otherwise. */
function claim(key: string): boolean {
  try {
    if (localStorage.getItem(key) === "1") return true;
    localStorage.setItem(key, "1");
  } catch {
    // No storage: run every time.
  }
  return false;
}

const record = (raw: unknown): Record<string, unknown> =>
  typeof raw === "object" && raw !== null ? (raw as Record<string, unknown>) : {};

function instance(type: string, inputs: Record<string, number | string>, nth = 0): StudyInstance {
  const inst = makeStudyInstance(STUDY_DEFS[type]!, nth);
  return { ...inst, inputs: { ...inst.inputs, ...inputs } };
}

export function migrateLegacyStudies(raw: unknown): StudyInstance[] {
  if (claim(STUDIES_MIGRATED_KEY)) return [];
  const s = record(raw);
  const out: StudyInstance[] = [];
  const list = Array.isArray(s.maList) ? s.maList : [];
  for (const entry of list) {
    const e = record(entry);
    const period = typeof e.period === "number" && e.period >= 1 ? Math.round(e.period) : 20;
    const kind = e.kind === "sma" || e.kind === "ema" ? e.kind : "ema";
    out.push(instance("ma", { period, maType: kind, src: "close" }, out.length));
  }
  if (s.showRsiPane === true) {
    const period = typeof s.rsiPeriod === "number" && s.rsiPeriod >= 2 ? s.rsiPeriod : 14;
    out.push(instance("rsi", { period }));
  }
  return out;
}

export function migrateFlowStudies(raw: unknown): StudyInstance[] {
  if (claim(FLOW_STUDIES_MIGRATED_KEY)) return [];
  const s = record(raw);
  const out: StudyInstance[] = [];
  if (s.showDeltaPane === true) out.push(instance("delta", {}));
  if (s.showCvd === true) out.push(instance("cvd", {}));
  return out;
}
