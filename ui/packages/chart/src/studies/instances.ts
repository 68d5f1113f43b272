// Reading the stored study list: instances are JSON in the chart settings, so anything malformed
// is dropped, and a plot added to a definition after an instance was saved gets its default style.

import { STUDY_DEFS } from "./registry";
import { defaultPlotStyle } from "./style";
import type { InputValue, PlotStyle, StudyInstance, StudyLevel } from "./types";

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

const DASHES = new Set(["solid", "dashed", "dotted"]);
const KINDS = new Set(["line", "columns", "area", "steps", "dots"]);

function readStyle(raw: unknown, fallback: PlotStyle): PlotStyle {
  if (!isRecord(raw)) return fallback;
  return {
    color: typeof raw.color === "string" ? raw.color : fallback.color,
    width: typeof raw.width === "number" && raw.width > 0 ? raw.width : fallback.width,
    dash:
      typeof raw.dash === "string" && DASHES.has(raw.dash)
        ? (raw.dash as PlotStyle["dash"])
        : fallback.dash,
    kind:
      typeof raw.kind === "string" && KINDS.has(raw.kind)
        ? (raw.kind as PlotStyle["kind"])
        : fallback.kind,
    visible: typeof raw.visible === "boolean" ? raw.visible : fallback.visible,
  };
}

/** The instances of a stored list whose type is a computed study of the registry. */
export function asStudyInstances(raw: unknown): StudyInstance[] {
  if (!Array.isArray(raw)) return [];
  const out: StudyInstance[] = [];
  const seen = new Set<string>();
  for (const r of raw) {
    if (!isRecord(r) || typeof r.id !== "string" || typeof r.type !== "string") continue;
    const def = STUDY_DEFS[r.type];
    if (def === undefined || def.toggleKey !== undefined || seen.has(r.id)) continue;
    seen.add(r.id);
    const inputs: Record<string, InputValue> = {};
    const stored = isRecord(r.inputs) ? r.inputs : {};
    for (const i of def.inputs) {
      const v = stored[i.key];
      inputs[i.key] = typeof v === typeof i.def ? (v as InputValue) : i.def;
    }
    const styles = isRecord(r.style) ? r.style : {};
    const style: Record<string, PlotStyle> = {};
    for (const p of def.plots) style[p.id] = readStyle(styles[p.id], defaultPlotStyle(p));
    const levels: StudyLevel[] = Array.isArray(r.levels)
      ? r.levels
          .filter(isRecord)
          .flatMap((l) =>
            typeof l.value === "number" && Number.isFinite(l.value)
              ? [{ value: l.value, visible: l.visible !== false }]
              : [],
          )
      : (def.levels ?? []).map((value) => ({ value, visible: true }));
    const alerts: Record<string, boolean> = {};
    if (isRecord(r.alerts))
      for (const [k, v] of Object.entries(r.alerts)) if (v === true) alerts[k] = true;
    const pane =
      def.placement === "price"
        ? "price"
        : typeof r.pane === "string" && r.pane !== "price"
          ? r.pane
          : `p-${r.id}`;
    out.push({
      id: r.id,
      type: r.type,
      inputs,
      style,
      levels,
      pane,
      visible: r.visible !== false,
      alerts,
    });
  }
  return out;
}

/** Pane ids other than "price" in order of first appearance. */
export function paneIds(studies: readonly StudyInstance[]): string[] {
  const out: string[] = [];
  for (const s of studies) if (s.pane !== "price" && !out.includes(s.pane)) out.push(s.pane);
  return out;
}
