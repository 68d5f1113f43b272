/** The take-profit R list at a new step count: the first n values kept, every added step the old
 *  list's last value plus 1 (1 for an empty list). */
export function resizeTpSteps(steps: readonly number[], n: number): number[] {
  const out = steps.slice(0, n);
  const next = (steps[steps.length - 1] ?? 0) + 1;
  while (out.length < n) out.push(next);
  return out;
}
