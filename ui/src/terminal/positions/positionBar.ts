// The position card's model: equal cells for the stop and each take-profit leg with the live
// price drawn as a fill from the entry, the planned reward-to-risk of what still rests, each
// leg's net result after fees, and which legs have filled (the exchange stops listing a filled
// leg, so a vanished leg counts as filled only when the position shrank in the same step).

export type BarSide = "LONG" | "SHORT";

export interface BarTp {
  price: number;
  /** 0 for a leg that closes whatever is left of the position. */
  qty: number;
  filledQty: number;
}

export interface PositionBarInput {
  side: BarSide;
  entry: number;
  price: number | null;
  sl: number | null;
  tps: readonly BarTp[];
}

export interface CellLayout {
  n: number;
  hasSl: boolean;
  entry: number;
  tps: {
    price: number;
    qty: number;
    filledQty: number;
    right: number;
    locked: boolean;
    pct: number;
  }[];
  fill: { from: number; to: number; tone: "bull" | "bear" | "none" };
  pnlPct: number | null;
  slPct: number | null;
}

export const DEFAULT_TAKER_BPS = 5;
export const MAX_TP_LEGS = 10;
const FILLED = 0.999;

export const isLegFilled = (t: { qty: number; filledQty: number }): boolean =>
  t.qty > 0 && t.filledQty >= FILLED * t.qty;

const dirOf = (side: BarSide) => (side === "LONG" ? 1 : -1);

export function layoutCells(input: PositionBarInput): CellLayout {
  const dir = dirOf(input.side);
  const u = (p: number) => dir * (p - input.entry);
  const legs = input.tps
    .filter((t) => Number.isFinite(t.price))
    .sort((a, b) => u(a.price) - u(b.price));
  const hasSl = input.sl !== null && Number.isFinite(input.sl);
  const bps: number[] = [];
  if (hasSl) bps.push(u(input.sl as number));
  bps.push(0);
  for (const t of legs) bps.push(u(t.price));
  const n = bps.length - 1;
  const place = (d: number): number => {
    if (n <= 0) return 0;
    if (d <= (bps[0] as number)) return 0;
    if (d >= (bps[n] as number)) return 1;
    for (let i = 0; i < n; i++) {
      const lo = bps[i] as number;
      const hi = bps[i + 1] as number;
      if (d <= hi) return (i + (hi === lo ? 0 : (d - lo) / (hi - lo))) / n;
    }
    return 1;
  };
  const cells = Math.max(1, n);
  const entry = hasSl ? 1 / cells : 0;
  const s = hasSl ? 1 : 0;
  const live = input.price === null ? entry : place(u(input.price));
  const gain = input.price !== null && u(input.price) >= 0;
  const fill =
    live === entry
      ? { from: entry, to: entry, tone: "none" as const }
      : {
          from: Math.min(live, entry),
          to: Math.max(live, entry),
          tone: gain ? ("bull" as const) : ("bear" as const),
        };
  const pct = (p: number) => (u(p) / input.entry) * 100;
  return {
    n,
    hasSl,
    entry,
    tps: legs.map((t, i) => ({
      price: t.price,
      qty: t.qty,
      filledQty: t.filledQty,
      right: (s + i + 1) / cells,
      locked: isLegFilled(t),
      pct: pct(t.price),
    })),
    fill,
    pnlPct: input.price === null ? null : pct(input.price),
    slPct: hasSl ? pct(input.sl as number) : null,
  };
}

const priceKey = (p: number) => p.toPrecision(10);

export function reconcileTpFills(
  seen: readonly BarTp[],
  current: readonly { price: number; qty: number }[],
  prevSize: number,
  size: number,
): BarTp[] {
  const out = seen.map((t) => ({ ...t }));
  const listed = new Set<string>();
  for (const c of current) {
    const key = priceKey(c.price);
    listed.add(key);
    const held = out.find((t) => priceKey(t.price) === key);
    if (!held) out.push({ price: c.price, qty: c.qty, filledQty: 0 });
    else if (held.filledQty === 0) held.qty = c.qty;
    else held.qty = Math.max(held.qty, c.qty);
  }
  const drop = Math.abs(prevSize) - Math.abs(size);
  if (drop > 0) {
    let best: BarTp | null = null;
    for (const t of out) {
      if (listed.has(priceKey(t.price)) || t.filledQty >= t.qty) continue;
      if (best === null || Math.abs(t.qty - drop) < Math.abs(best.qty - drop)) best = t;
    }
    if (best) best.filledQty = best.qty;
  }
  return out.filter((t) => t.filledQty > 0 || listed.has(priceKey(t.price)));
}

export function withRemainderQty(legs: readonly BarTp[], size: number): BarTp[] {
  if (!legs.some((t) => !(t.qty > 0))) return [...legs];
  let rest = 0;
  for (const t of legs) if (t.qty > 0) rest += Math.max(0, t.qty - t.filledQty);
  const left = Math.max(0, Math.abs(size) - rest);
  return legs.map((t) => (t.qty > 0 ? t : { ...t, qty: left }));
}

export function tradeRr(
  entry: number,
  sl: number | null,
  legs: readonly { price: number; qty: number }[],
): number | null {
  if (sl === null || sl === entry) return null;
  let q = 0;
  let w = 0;
  for (const t of legs) {
    if (!(t.qty > 0) || !Number.isFinite(t.price)) continue;
    q += t.qty;
    w += t.qty * Math.abs(t.price - entry);
  }
  if (!(q > 0)) return null;
  return w / q / Math.abs(entry - sl);
}

/** The one reward : risk of an open position, wherever it is shown (the ladder's card, the chart's
 *  entry tag): `tradeRr` of the legs not yet filled, a closing leg (quantity 0) counting as what
 *  the other legs leave of the position's `size`. */
export function positionRr(
  entry: number,
  sl: number | null,
  legs: readonly BarTp[],
  size: number,
): number | null {
  return tradeRr(
    entry,
    sl,
    withRemainderQty(legs, size).filter((t) => !isLegFilled(t)),
  );
}

export function legNetUsd(
  side: BarSide,
  entry: number,
  exit: number,
  qty: number,
  feeBps: number,
): number {
  return dirOf(side) * (exit - entry) * qty - ((entry + exit) * qty * feeBps) / 10_000;
}

export function fmtSignedUsd(v: number): string {
  const a = Math.abs(v);
  const digits = a >= 100 ? 0 : a >= 10 ? 1 : 2;
  return `${v < 0 ? "\u2212" : "+"}$${a.toFixed(digits)}`;
}

export function livePnlUsd(entry: number, size: number, price: number | null): number | null {
  if (price === null || !(price > 0) || !(entry > 0)) return null;
  return (price - entry) * size;
}

export function rrText(rr: number): string {
  return `RR 1:${rr.toFixed(2)}`;
}

/** A box the card keeps clear of at its container's bottom-left: how far right it reaches and how
 *  high it stands above the bottom edge. */
export interface KeepClear {
  right: number;
  height: number;
}

/** Where the card stands beside a box it keeps clear of, given its container's and its own width,
 *  its dragged offset and its gap to the bottom edge: moved right past the box while it fits,
 *  lifted above it only when it does not. Lifted, it would stand over the rows around the price,
 *  where the stop's and targets' tags are. */
export function placeClearOf(
  keep: KeepClear | null,
  parentW: number,
  cardW: number,
  offset: { x: number; y: number },
  bottomGap: number,
  gap = 8,
): { dx: number; lift: number } {
  const still = { dx: 0, lift: 0 };
  // Dragged up past the box, the card shares no rows with it.
  if (keep === null || keep.height <= 0 || bottomGap - offset.y >= keep.height) return still;
  const left = (parentW - cardW) / 2 + offset.x;
  if (left >= keep.right + gap) return still;
  const dx = keep.right + gap - left;
  if (left + dx + cardW <= parentW - gap) return { dx, lift: 0 };
  return { dx: 0, lift: keep.height };
}
