// A bot script's declared parameters as setting rows: grouping, the step and precision a number
// field uses, the value in force, its error, and what is sent to the service.

import { tr } from "../i18n/tr";

export interface ParamMeta {
  name: string;
  default: number;
  label?: string | null;
  min?: number | null;
  max?: number | null;
  step?: number | null;
  description?: string | null;
  group?: string | null;
}

export type ParamValues = Readonly<Record<string, number>>;

export interface ParamGroup {
  group: string | null;
  items: ParamMeta[];
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function isBounded(p: ParamMeta): boolean {
  return finite(p.min) && finite(p.max) && p.min < p.max;
}

/** Groups in order of first occurrence; ungrouped parameters form one untitled group. */
export function groupParams(params: readonly ParamMeta[]): ParamGroup[] {
  const groups: ParamGroup[] = [];
  const byName = new Map<string | null, ParamGroup>();
  for (const p of params) {
    const key = typeof p.group === "string" && p.group !== "" ? p.group : null;
    let g = byName.get(key);
    if (!g) {
      g = { group: key, items: [] };
      byName.set(key, g);
      groups.push(g);
    }
    g.items.push(p);
  }
  return groups;
}

/** Digits after the decimal point of the shortest text form, at most 8. */
export function decimals(v: number): number {
  if (!Number.isFinite(v)) return 0;
  const text = String(v);
  const exp = /e-(\d+)$/.exec(text);
  if (exp) return Math.min(8, Number(exp[1]));
  const dot = text.indexOf(".");
  return dot < 0 ? 0 : Math.min(8, text.length - dot - 1);
}

export function paramStep(p: ParamMeta): number {
  if (finite(p.step) && p.step > 0) return p.step;
  if (isBounded(p)) {
    return 10 ** Math.floor(Math.log10(((p.max as number) - (p.min as number)) / 100));
  }
  return 10 ** -decimals(p.default);
}

export function paramPrecision(p: ParamMeta): number {
  let out = Math.max(decimals(p.default), decimals(paramStep(p)));
  if (finite(p.min)) out = Math.max(out, decimals(p.min));
  if (finite(p.max)) out = Math.max(out, decimals(p.max));
  return out;
}

export function paramValue(p: ParamMeta, values: ParamValues): number {
  const v = values[p.name];
  return finite(v) ? v : p.default;
}

export function paramError(p: ParamMeta, v: number): string | null {
  if (!finite(v)) return tr("A number is required");
  if (isBounded(p) && (v < (p.min as number) || v > (p.max as number))) {
    return tr("Allowed range: {min} – {max}", { min: String(p.min), max: String(p.max) });
  }
  return null;
}

export function paramsInvalid(params: readonly ParamMeta[], values: ParamValues): boolean {
  return params.some((p) => paramError(p, paramValue(p, values)) !== null);
}

/** The declared parameters whose user value differs from the default; nothing else is sent. */
export function paramOverrides(
  params: readonly ParamMeta[],
  values: ParamValues,
): Record<string, number> {
  const out: Record<string, number> = {};
  for (const p of params) {
    const v = values[p.name];
    if (finite(v) && v !== p.default) out[p.name] = v;
  }
  return out;
}
