// What counts as a "normal" size on one surface (tape, book or footprint), and the volume-filter
// rules that colour cells by absolute size, by a multiple of that normal or by a z-score. These
// statistics look at positive values only: empty cells and zero levels say nothing about size.

export type Surface = "tape" | "book" | "cluster";
export type FilterMode = "abs" | "xnorm" | "zscore";

export interface VolumeFilterRule {
  id: string;
  mode: FilterMode;
  /** abs: dollars; xnorm: a multiple of the normal; zscore: deviations above the mean. */
  value: number;
  bg: string;
  fg: string;
}

export interface NormalStats {
  normal: number;
  mean: number;
  stdev: number;
}

function positives(values: readonly number[]): number[] {
  return values.filter((v) => v > 0);
}

export function median(values: readonly number[]): number {
  const p = positives(values).sort((a, b) => a - b);
  const n = p.length;
  if (n === 0) return 0;
  const mid = n >> 1;
  return n % 2 === 1 ? (p[mid] as number) : ((p[mid - 1] as number) + (p[mid] as number)) / 2;
}

export function mean(values: readonly number[]): number {
  const p = positives(values);
  return p.length === 0 ? 0 : p.reduce((s, v) => s + v, 0) / p.length;
}

/** Population standard deviation of the positive values; 0 for fewer than two. */
export function stdev(values: readonly number[]): number {
  const p = positives(values);
  if (p.length < 2) return 0;
  const m = p.reduce((s, v) => s + v, 0) / p.length;
  return Math.sqrt(p.reduce((s, v) => s + (v - m) ** 2, 0) / p.length);
}

/** The tape takes a median, which resists the very outliers the filters flag; book and footprint
 *  take a mean. */
export function surfaceNormal(surface: Surface, sample: readonly number[]): number {
  return surface === "tape" ? median(sample) : mean(sample);
}

/** The size from which a rule applies; infinite (matching nothing) without the statistics it needs. */
export function ruleThreshold(rule: VolumeFilterRule, stats: NormalStats): number {
  switch (rule.mode) {
    case "abs":
      return rule.value;
    case "xnorm":
      return stats.normal > 0 ? rule.value * stats.normal : Infinity;
    case "zscore":
      return stats.stdev > 0 ? stats.mean + rule.value * stats.stdev : Infinity;
  }
}

/** The last rule in list order whose threshold the size reaches: rules go mildest first. */
export function matchRule(
  size: number,
  rules: readonly VolumeFilterRule[],
  stats: NormalStats,
): VolumeFilterRule | null {
  let hit: VolumeFilterRule | null = null;
  for (const rule of rules) {
    if (ruleThreshold(rule, stats) <= size) hit = rule;
  }
  return hit;
}
