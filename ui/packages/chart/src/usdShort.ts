// Compact dollar labels for canvases and previews ("-1.2k", "12.3M"). Painters ask for the same
// few values every frame, so results are memoised and the memo is emptied wholesale when full.

const MEMO_LIMIT = 4000;
const memo = new Map<number, string>();

function compute(v: number): string {
  const sign = v < 0 ? "-" : "";
  const a = Math.abs(v);
  if (a >= 1_000_000) return `${sign}${(a / 1_000_000).toFixed(a >= 10_000_000 ? 1 : 2)}M`;
  if (a >= 1000) return `${sign}${(a / 1000).toFixed(a >= 10_000 ? 0 : 1)}k`;
  return `${sign}${a.toFixed(0)}`;
}

export function formatUsdShort(v: number): string {
  const hit = memo.get(v);
  if (hit !== undefined) return hit;
  if (memo.size >= MEMO_LIMIT) memo.clear();
  const text = compute(v);
  memo.set(v, text);
  return text;
}
